#pragma once

// An in-process audio server for AudioIO: the test renders and captures by hand, decides what the
// server keeps and fires device changes.

#include <atomic>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "audio/AudioBackend.h"
#include "audio/AudioError.h"

namespace veltrano {

struct FakeServer {
    std::mutex lock;  // guards everything below against the AudioIO's threads
    std::map<std::string, AudioEndpoint> sinks;
    std::map<std::string, AudioEndpoint> sources;
    std::string defaultSink;
    std::string defaultSource;
    bool keepsLayout = true;  // whether an own-layout output stream keeps the sink's layout
    bool unchanged = true;    // the answer to the settled check

    AudioBackend::Render render;
    AudioBackend::Capture capture;
    AudioBackend::Change change;
    bool ownLayout = false;
    int outputChannels = 0;
    bool inputOpen = false;
    bool closed = false;
    std::atomic<std::uint64_t> underruns{0};  // the times the output ran empty, as the server tells them

    // One render call of `frames` sample frames, as the server's thread would make it.
    std::vector<std::int16_t> pull(std::size_t frames) {
        std::lock_guard guard(lock);
        std::vector<std::int16_t> out(frames * static_cast<std::size_t>(outputChannels));
        if (render && !closed) render(out.data(), frames);
        return out;
    }
    void push(const std::vector<std::int16_t>& interleaved, int channels) {
        std::lock_guard guard(lock);
        if (capture && !closed) capture(interleaved.data(), interleaved.size() / static_cast<std::size_t>(channels));
    }
    void fire() {
        std::lock_guard guard(lock);
        if (change && !closed) change();
    }
};

// The output of a fake server whose clock runs at `pace` times the talker's: each 20 ms of the talker's
// time the device reads 960 × `pace` sample frames, the fractions carried over to the next read.
struct PacedOutput {
    FakeServer& server;
    double pace = 1;
    double owed = 0;

    std::vector<std::int16_t> next() {
        owed += 960 * pace;
        const auto frames = static_cast<std::size_t>(owed);
        owed -= static_cast<double>(frames);
        return server.pull(frames);
    }
};

// A server whose only device, and its default output, is a stereo headphone ("fone").
inline std::shared_ptr<FakeServer> headphoneServer() {
    auto made = std::make_shared<FakeServer>();
    made->sinks["fone"] = {1, "fone", "Fone", 2, false};
    made->defaultSink = "fone";
    return made;
}

class FakeAudioBackend final : public AudioBackend {
public:
    explicit FakeAudioBackend(std::shared_ptr<FakeServer> server) : server_(std::move(server)) {}

    std::optional<AudioEndpoint> sink(const std::string& name) override {
        std::lock_guard guard(server_->lock);
        auto found = server_->sinks.find(name.empty() ? server_->defaultSink : name);
        if (found == server_->sinks.end()) return std::nullopt;
        return found->second;
    }
    std::optional<AudioEndpoint> source(const std::string& name) override {
        std::lock_guard guard(server_->lock);
        auto found = server_->sources.find(name.empty() ? server_->defaultSource : name);
        if (found == server_->sources.end()) return std::nullopt;
        return found->second;
    }
    bool openOutput(const AudioEndpoint& sink, bool ownLayout, Render render) override {
        std::lock_guard guard(server_->lock);
        server_->ownLayout = ownLayout;
        server_->outputChannels = ownLayout ? sink.channels : 1;
        server_->render = std::move(render);
        server_->closed = false;
        return ownLayout && server_->keepsLayout;
    }
    void openInput(const AudioEndpoint&, Capture capture) override {
        std::lock_guard guard(server_->lock);
        server_->inputOpen = true;
        server_->capture = std::move(capture);
    }
    void watch(Change onChange) override {
        std::lock_guard guard(server_->lock);
        server_->change = std::move(onChange);
    }
    bool unchanged() override {
        std::lock_guard guard(server_->lock);
        return server_->unchanged;
    }
    void close() override {
        std::lock_guard guard(server_->lock);
        server_->closed = true;
        server_->render = nullptr;
        server_->capture = nullptr;
        server_->change = nullptr;
    }
    std::uint64_t underruns() const override { return server_->underruns.load(); }

private:
    std::shared_ptr<FakeServer> server_;
};

// A FakeAudioBackend that stand-ins build on: each overrides only what its server does otherwise.
class ForwardingBackend : public AudioBackend {
public:
    explicit ForwardingBackend(std::shared_ptr<FakeServer> server) : fake_(std::move(server)) {}

    std::optional<AudioEndpoint> sink(const std::string& name) override { return fake_.sink(name); }
    std::optional<AudioEndpoint> source(const std::string& name) override { return fake_.source(name); }
    bool openOutput(const AudioEndpoint& sink, bool ownLayout, Render render) override {
        return fake_.openOutput(sink, ownLayout, std::move(render));
    }
    void openInput(const AudioEndpoint& source, Capture capture) override { fake_.openInput(source, std::move(capture)); }
    void watch(Change onChange) override { fake_.watch(std::move(onChange)); }
    bool unchanged() override { return fake_.unchanged(); }
    void close() override { fake_.close(); }
    std::uint64_t underruns() const override { return fake_.underruns(); }

private:
    FakeAudioBackend fake_;
};

// A device that hangs: its start (with `inStart`) and its streams' close (with `inClose`) return
// only once the test lets them.
class HangingBackend final : public ForwardingBackend {
public:
    HangingBackend(std::shared_ptr<FakeServer> server, std::shared_future<void> released, bool inStart, bool inClose)
        : ForwardingBackend(std::move(server)), released_(std::move(released)), inStart_(inStart), inClose_(inClose) {}

    std::optional<AudioEndpoint> sink(const std::string& name) override {
        if (inStart_) released_.wait();
        return ForwardingBackend::sink(name);
    }
    void close() override {
        if (inClose_) released_.wait();
        ForwardingBackend::close();
    }

private:
    std::shared_future<void> released_;
    const bool inStart_;
    const bool inClose_;
};

}  // namespace veltrano
