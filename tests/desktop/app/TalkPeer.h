#pragma once

// Test support for the talk flow: a model whose session Wire is connected over 127.0.0.1 to a peer
// that reads everything the model sends, in order, and a plain HTTP client for the control server.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "app/VeltranoModel.h"
#include "network/central/CentralHarness.h"
#include "Patience.h"

namespace veltrano {

// Stands in for the session's join: the model gets a Wire of the test's own and counts as
// connected, and the test reaches the state the talk flow keeps privately.
struct ModelTalkProbe {
    static void connect(VeltranoModel& model, std::shared_ptr<Wire> wire) {
        model.wire_ = std::move(wire);
        model.setConnected(true);
    }
    static void send(VeltranoModel& model, const Message& message) { model.send(message); }
    static const PTTGesture& gesture(const VeltranoModel& model) { return model.gesture_; }
    static std::uint64_t revision(const VeltranoModel& model) { return model.control_.revision(); }
    static TransmissionGate& gate(VeltranoModel& model) { return model.gate_; }
};

}  // namespace veltrano

namespace veltrano::testing {

// The model's end and the peer's end of one connection.
class TalkPeer {
public:
    TalkPeer() {
        client_ = Wire::toCentral("127.0.0.1", central_.port(), keys({{"ana", keyText(7)}}));
        client_->start();
        peer_ = central_.next();
    }

    std::shared_ptr<Wire> client() const { return client_; }
    Wire& peer() { return *peer_; }

    // Everything the model has sent so far: a marker goes out after it on the same path, so an
    // empty answer means nothing was sent, without waiting for a time-out.
    std::vector<Message> sent(VeltranoModel& model) {
        ModelTalkProbe::send(model, Message("marker"));
        std::vector<Message> received;
        for (;;) {
            auto got = next(*peer_);
            if (!got.message) {
                ADD_FAILURE() << "the marker never came: " << rendered(got.failure);
                return received;
            }
            if (got.message->type == "marker") return received;
            received.push_back(*got.message);
        }
    }

private:
    LoopbackCentral central_{keys({{"ana", keyText(7)}})};
    std::shared_ptr<Wire> client_;
    std::shared_ptr<Wire> peer_;
};

inline Message talkMessage(std::vector<std::string> groups, std::vector<std::string> users, bool priority,
                           std::uint64_t requestID) {
    Message message("talk");
    message.groups = std::move(groups);
    message.users = std::move(users);
    if (priority) message.priority = true;
    message.requestID = requestID;
    return message;
}

inline Message stopMessage(std::uint64_t requestID) {
    Message message("stop");
    message.requestID = requestID;
    return message;
}

// One request to the HTTP control on 127.0.0.1 with a blocking socket of our own; the whole answer
// as the server sent it, until it closes (empty when nothing came within `limit`).
inline std::string controlRequest(std::uint16_t port, const std::string& token, const std::string& body,
                                  std::chrono::milliseconds limit = patience) {
    const int descriptor = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    ::inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
    std::string received;
    if (::connect(descriptor, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        const std::string request = "POST /control HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + token +
                                    "\r\nContent-Type: application/json\r\nContent-Length: " +
                                    std::to_string(body.size()) + "\r\n\r\n" + body;
        std::size_t sent = 0;
        while (sent < request.size()) {
            const ssize_t count = ::send(descriptor, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
            if (count <= 0) break;
            sent += static_cast<std::size_t>(count);
        }
        const auto end = std::chrono::steady_clock::now() + limit;
        for (;;) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            if (left.count() <= 0) break;
            pollfd wanted{descriptor, POLLIN, 0};
            if (::poll(&wanted, 1, static_cast<int>(left.count())) <= 0) break;
            char chunk[4096];
            const ssize_t count = ::recv(descriptor, chunk, sizeof chunk, 0);
            if (count <= 0) break;
            received.append(chunk, static_cast<std::size_t>(count));
        }
    }
    ::close(descriptor);
    return received;
}

inline int statusCodeOf(const std::string& response) {
    if (response.rfind("HTTP/1.1 ", 0) != 0 || response.size() < 12) return 0;
    return std::stoi(response.substr(9, 3));
}

inline std::string bodyOf(const std::string& response) {
    const auto end = response.find("\r\n\r\n");
    return end == std::string::npos ? std::string() : response.substr(end + 4);
}

}  // namespace veltrano::testing
