/*
 * Makes the asynchronous PulseAudio client usable as plain calls that return their answer. The
 * main loop runs on its own thread; a query starts an operation whose callback fills a struct on
 * the caller's stack and signals the loop, while await sleeps in waitFor until the operation ends
 * or time runs out. The queries do not take the lock themselves, so the caller holds a Locked
 * around them and must not be on the loop thread. Device events go the other way, from the loop
 * thread to a single watcher.
 */
#include "audio/PulseServer.h"

#include "audio/AudioError.h"

#include <pulse/rtclock.h>

#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>

namespace veltrano {

namespace {

// Lives on the caller's stack while a query runs. The map is overwritten by each sink, so it is
// meaningful for a query that matches one sink; sources leave it empty.
struct Listing {
    PulseServer* server;
    std::vector<AudioEndpoint> endpoints;
    std::optional<pa_channel_map> map;
};

// The 0 means the signalling callback does not wait for the woken thread to acknowledge, so the
// loop is not held up.
void signal(pa_threaded_mainloop* loop) { pa_threaded_mainloop_signal(loop, 0); }

// Called once per sink with eol 0, then once more with a nonzero eol, positive at the end and
// negative on an error. Both endings wake the waiter, so an unknown name simply leaves the list
// empty.
void sinkEntry(pa_context*, const pa_sink_info* info, int eol, void* data) {
    auto* listing = static_cast<Listing*>(data);
    if (eol == 0 && info) {
        // The info belongs to libpulse and is valid only during this call, so its strings are
        // copied.
        listing->endpoints.push_back({info->index, info->name ? info->name : "",
                                      info->description ? info->description : "", info->channel_map.channels, false});
        listing->map = info->channel_map;
    }
    if (eol != 0) signal(listing->server->loop());
}

// Works like sinkEntry, and marks sources that record what a sink is playing. They stay in the
// list, so callers have to sort them out by that mark.
void sourceEntry(pa_context*, const pa_source_info* info, int eol, void* data) {
    auto* listing = static_cast<Listing*>(data);
    if (eol == 0 && info)
        listing->endpoints.push_back({info->index, info->name ? info->name : "",
                                      info->description ? info->description : "", info->channel_map.channels,
                                      info->monitor_of_sink != PA_INVALID_INDEX});
    if (eol != 0) signal(listing->server->loop());
}

struct Defaults {
    PulseServer* server;
    std::string sink;
    std::string source;
};

// A failed query brings a null info and leaves both names empty, which callers see as having no
// default.
void serverEntry(pa_context*, const pa_server_info* info, void* data) {
    auto* defaults = static_cast<Defaults*>(data);
    if (info) {
        defaults->sink = info->default_sink_name ? info->default_sink_name : "";
        defaults->source = info->default_source_name ? info->default_source_name : "";
    }
    signal(defaults->server->loop());
}

// Runs on the loop thread when the limit of waitFor is reached. The flag must be set before the
// signal, or the woken thread could find no reason to stop.
void expired(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* data) {
    auto* flag = static_cast<std::pair<bool, pa_threaded_mainloop*>*>(data);
    flag->first = true;
    signal(flag->second);
}

std::optional<AudioEndpoint> first(const std::vector<AudioEndpoint>& endpoints) {
    if (endpoints.empty()) return std::nullopt;
    return endpoints.front();
}

}  // namespace

// Returns only with a ready connection. A throwing constructor gets no destructor call, so each
// failure path frees what exists by then: the loop alone, or everything through release.
PulseServer::PulseServer(const std::string& failureText, std::optional<Deadline> deadline) : deadline_(deadline) {
    loop_ = pa_threaded_mainloop_new();
    if (!loop_) throw AudioError::unavailable(failureText);
    pa_threaded_mainloop_set_name(loop_, "veltrano.pulse");
    context_ = pa_context_new(pa_threaded_mainloop_get_api(loop_), "Veltrano");
    if (!context_) {
        pa_threaded_mainloop_free(loop_);
        throw AudioError::unavailable(failureText);
    }
    // Installed before connecting so that no state change is missed.
    pa_context_set_state_callback(context_, &PulseServer::contextState, this);
    bool ready = false;
    bool silent = false;
    // With PA_CONTEXT_NOAUTOSPAWN a server that is not running counts as a failure and is not
    // started.
    if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0 &&
        pa_threaded_mainloop_start(loop_) >= 0) {
        Locked locked(*this);
        try {
            waitFor([this] { return !PA_CONTEXT_IS_GOOD(pa_context_get_state(context_)) ||
                                    pa_context_get_state(context_) == PA_CONTEXT_READY; });
            ready = pa_context_get_state(context_) == PA_CONTEXT_READY;
        } catch (const AudioError&) {
            // The timeout is caught here so that the connection can be released before a different
            // text is thrown: a server that does not answer is told apart from one that refused.
            silent = true;
        }
    }
    if (!ready) {
        release();
        throw AudioError::unavailable(silent ? std::string(audioServerSilentText) : failureText);
    }
    pa_context_set_subscribe_callback(context_, &PulseServer::subscription, this);
}

// The lock must be given up before the loop is stopped, because stopping joins the loop thread,
// which needs that lock to finish. The context goes before the loop whose API it uses.
void PulseServer::release() {
    {
        Locked locked(*this);
        pa_context_set_state_callback(context_, nullptr, nullptr);
        pa_context_disconnect(context_);
    }
    pa_threaded_mainloop_stop(loop_);
    pa_context_unref(context_);
    pa_threaded_mainloop_free(loop_);
}

PulseServer::~PulseServer() {
    {
        Locked locked(*this);
        pa_context_set_subscribe_callback(context_, nullptr, nullptr);
    }
    release();
}

void PulseServer::contextState(pa_context* context, void* self) {
    auto* server = static_cast<PulseServer*>(self);
    // Only the loop's own thread sees the context become ready (the first states come inside
    // pa_context_connect, on the caller's thread).
    if (pa_context_get_state(context) == PA_CONTEXT_READY) server->loopThread_ = static_cast<pid_t>(::syscall(SYS_gettid));
    signal(server->loop_);
}

void PulseServer::subscription(pa_context*, pa_subscription_event_type_t type, std::uint32_t index, void* self) {
    auto* server = static_cast<PulseServer*>(self);
    // Runs on the loop thread with the lock held, so a watcher must return quickly and cannot
    // issue queries that wait.
    if (server->watcher_) server->watcher_(type, index);
}

// Needs the lock held; the wait releases it while sleeping, which is what lets the callbacks run.
// A condition that already holds returns at once, even after the deadline.
void PulseServer::waitFor(const std::function<bool()>& done) {
    if (done()) return;
    std::chrono::steady_clock::duration left = answerLimit;
    // The deadline can only shorten the limit. One that passed 2 s ago gives zero, not a negative
    // time, so the timer fires at once.
    if (deadline_) left = std::clamp<std::chrono::steady_clock::duration>(*deadline_ - std::chrono::steady_clock::now(),
                                                                         std::chrono::steady_clock::duration::zero(), left);
    // A timer on the loop wakes the wait at the limit: libpulse has no timed wait of its own.
    std::pair<bool, pa_threaded_mainloop*> late{false, loop_};
    const auto limit = std::chrono::duration_cast<std::chrono::microseconds>(left).count();
    pa_time_event* timer = pa_context_rttime_new(context_, pa_rtclock_now() + static_cast<pa_usec_t>(limit), expired, &late);
    if (!timer) throw AudioError::unavailable(audioServerSilentText);
    while (!done() && !late.first) pa_threaded_mainloop_wait(loop_);
    // The loop above tests again after each wake-up, since any callback's signal ends the wait.
    // The timer is freed before a possible throw because it points at a local variable.
    pa_threaded_mainloop_get_api(loop_)->time_free(timer);
    // The condition decides, not the timer's flag, so an answer that arrives together with the
    // limit still counts.
    if (!done()) throw AudioError::unavailable(audioServerSilentText);
}

// Takes over the caller's reference and gives it back on each path. A null operation, a request
// that could not be made, returns at once and leaves the caller's result empty.
void PulseServer::await(pa_operation* operation) {
    if (!operation) return;
    try {
        waitFor([operation] { return pa_operation_get_state(operation) != PA_OPERATION_RUNNING; });
    } catch (...) {
        // Its callbacks point at the caller's stack: none may run once the caller has gone.
        pa_operation_cancel(operation);
        pa_operation_unref(operation);
        throw;
    }
    pa_operation_unref(operation);
}

std::vector<AudioEndpoint> PulseServer::sinks() {
    Listing listing{this, {}, {}};
    await(pa_context_get_sink_info_list(context_, sinkEntry, &listing));
    return listing.endpoints;
}

std::vector<AudioEndpoint> PulseServer::sources() {
    Listing listing{this, {}, {}};
    await(pa_context_get_source_info_list(context_, sourceEntry, &listing));
    return listing.endpoints;
}

std::optional<AudioEndpoint> PulseServer::sink(const std::string& name) {
    Listing listing{this, {}, {}};
    await(pa_context_get_sink_info_by_name(context_, name.c_str(), sinkEntry, &listing));
    return first(listing.endpoints);
}

// Streams report their device by index, so this finds the device a stream is on without knowing
// its name.
std::optional<AudioEndpoint> PulseServer::sinkByIndex(std::uint32_t index) {
    Listing listing{this, {}, {}};
    await(pa_context_get_sink_info_by_index(context_, index, sinkEntry, &listing));
    return first(listing.endpoints);
}

std::optional<AudioEndpoint> PulseServer::source(const std::string& name) {
    Listing listing{this, {}, {}};
    await(pa_context_get_source_info_by_name(context_, name.c_str(), sourceEntry, &listing));
    return first(listing.endpoints);
}

std::optional<AudioEndpoint> PulseServer::sourceByIndex(std::uint32_t index) {
    Listing listing{this, {}, {}};
    await(pa_context_get_source_info_by_index(context_, index, sourceEntry, &listing));
    return first(listing.endpoints);
}

// Runs the same query as sink but keeps the channel map, which an endpoint reduces to a channel
// count.
std::optional<pa_channel_map> PulseServer::sinkChannelMap(const std::string& name) {
    Listing listing{this, {}, {}};
    await(pa_context_get_sink_info_by_name(context_, name.c_str(), sinkEntry, &listing));
    return listing.map;
}

// Asked afresh each time, since the default can change while connected.
std::string PulseServer::defaultSink() {
    Defaults defaults{this, {}, {}};
    await(pa_context_get_server_info(context_, serverEntry, &defaults));
    return defaults.sink;
}

std::string PulseServer::defaultSource() {
    Defaults defaults{this, {}, {}};
    await(pa_context_get_server_info(context_, serverEntry, &defaults));
    return defaults.source;
}

void PulseServer::watch(Watcher watcher) {
    // Set before subscribing so that the first event finds it. A null watcher leaves the
    // subscription in place and events are then ignored.
    watcher_ = std::move(watcher);
    const auto mask = static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SINK | PA_SUBSCRIPTION_MASK_SOURCE |
                                                          PA_SUBSCRIPTION_MASK_SERVER);
    pa_operation* operation = pa_context_subscribe(context_, mask, nullptr, nullptr);
    // Dropping the reference does not cancel the request, and nothing here waits for its reply.
    if (operation) pa_operation_unref(operation);
}

}  // namespace veltrano
