// The web server on a free port of loopback, with a fake component behind it and short limits.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "host/feed/feed_table.h"
#include "host/site/server.h"
#include "host/users/password.h"
#include "platform/configdoc/configdoc.h"
#include "platform/files.h"
#include "support/FakeConfiguration.h"
#include "support/FakeWebHandler.h"
#include "support/Frames.h"
#include "support/TcpPair.h"
#include "support/Wait.h"
#include "support/temp_folder.h"

namespace host::test {

using namespace std::chrono_literals;
using support::CamPtr;
using support::MakeBlock;
using support::VideoSource;
using support::VideoSourcePtr;

inline const std::string kLocal = "Host: localhost:80\r\n";

inline Limits ShortLimits() {
    Limits limits;
    limits.headDeadline = 400ms;
    limits.recordDeadline = 400ms;
    limits.writeStall = 1500ms;
    limits.ackDeadline = 500ms;
    limits.staleAfter = 400ms;
    limits.snapshotAge = 400ms;
    limits.stateInterval = 100ms;
    limits.maxThrottleWait = 0ms;
    return limits;
}

// For conversations in which no deadline has a part: slow machines and sanitizers must not run into one.
inline Limits LongLimits() {
    Limits limits = ShortLimits();
    limits.headDeadline = limits.recordDeadline = limits.writeStall = limits.ackDeadline = 30s;
    limits.staleAfter = limits.snapshotAge = 30s;
    return limits;
}

struct Reply {
    unsigned status = 0; // 0: no whole answer came
    std::string head;
    std::string body;

    // The value of a header line; empty without one.
    [[nodiscard]] std::string Header(std::string_view name) const {
        const auto at = head.find("\r\n" + std::string(name) + ": ");
        if (at == std::string::npos)
            return {};
        const auto from = at + name.size() + 4;
        return head.substr(from, head.find("\r\n", from) - from);
    }
};

class Client {
public:
    explicit Client(std::uint16_t port, int receiveBuffer = 0)
        : peer(support::Connect(port, receiveBuffer)) {}

    // One answer with its length; a body is read unless `headOnly`.
    Reply ReadReply(bool headOnly = false) {
        Reply reply;
        reply.head = peer.ReceiveUntil("\r\n\r\n");
        if (!reply.head.starts_with("HTTP/1.1 ") || !reply.head.ends_with("\r\n\r\n"))
            return reply;
        reply.status = static_cast<unsigned>(std::stoul(reply.head.substr(9, 3)));
        const std::string length = reply.Header("Content-Length");
        if (!headOnly && !length.empty())
            reply.body = peer.Receive(std::stoul(length));
        return reply;
    }

    support::Peer peer;
};

// A page's end of a WebSocket, written by hand (RFC 6455).
class Page : public Client {
public:
    explicit Page(std::uint16_t port, const std::string& lines = "", const std::string& target = "/tiles")
        : Client(port) {
        peer.Send("GET " + target +
                  " HTTP/1.1\r\nHost: localhost\r\nConnection: Upgrade\r\nUpgrade: websocket\r\n"
                  "Sec-WebSocket-Version: 13\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n" +
                  lines + "\r\n");
        reply = ReadReply(true);
    }

    struct Message {
        int kind = 0; // 1 text, 2 binary, 8 close, 9 ping, 10 pong; 0: the connection is at its end
        std::string data;
    };
    Message Read() {
        const std::string start = peer.Receive(2);
        if (start.size() < 2)
            return {};
        std::size_t size = static_cast<unsigned char>(start[1]);
        if (size >= 126) {
            std::size_t longer = 0;
            for (const char c : peer.Receive(size == 126 ? 2 : 8))
                longer = longer << 8 | static_cast<unsigned char>(c);
            size = longer;
        }
        return {start[0] & 15, peer.Receive(size)};
    }
    // The next message of a kind, if it comes within so many heartbeats.
    std::optional<std::string> ReadNext(int kind, int states = 1000) {
        while (states > 0) {
            Message message = Read();
            if (message.kind == kind)
                return std::move(message.data);
            if (message.kind == 0)
                return std::nullopt;
            states -= message.kind == 1 ? 1 : 0;
        }
        return std::nullopt;
    }
    std::optional<std::string> PictureWithin(int states) { return ReadNext(2, states); }
    // A short message, masked with zeroes.
    static std::string Masked(const std::string& text, int kind = 1) {
        return std::string{
                   static_cast<char>(0x80 | kind), static_cast<char>(0x80 | text.size()), 0, 0, 0, 0} +
               text;
    }
    bool Say(const std::string& text, int kind = 1) { return peer.Send(Masked(text, kind)); }
    // Back when the host has acted on the message: it answers the ping behind it only then.
    bool SayAndBeHeard(const std::string& text) {
        return Say(text) && Say("", 9) && ReadNext(10).has_value();
    }
    bool IsClosed() { return peer.IsClosed(5000); }

    Reply reply;
};

class Rig {
public:
    explicit Rig(const Limits& limits = ShortLimits(), bool demo = true, const std::string& language = "",
                 const std::string& authority = "", RecordingSource* recordings = nullptr)
        : authenticator(MakeUsers(folder.File("users")), limits.maxThrottleWait, stop),
          sessions(Sessions::InFile(folder.File("sessions")),
                   [this](const Sessions::Owner& owner) { return authenticator.DigestOf(owner); }),
          phones(Phones::InFile(folder.File("phones")),
                 [this](const std::string& camera) {
                     return authenticator.DigestOf({camera, true});
                 }),
          tokens(Tokens::InFile(folder.File("tokens")),
                 [this](std::string_view login) { return authenticator.KindOf(login); }),
          sources(std::make_shared<SourceTable>(feeds, folder.Path() / "files", limits.staleAfter)),
          site(SiteParts{.feeds = *feeds,
                         .sources = *sources,
                         .handlers = *hosts,
                         .authenticator = authenticator,
                         .sessions = sessions,
                         .phones = phones,
                         .tokens = tokens,
                         .links = nullptr,
                         .settings = settings,
                         .events = events,
                         .preferences = preferences,
                         .counters = counters,
                         .packers = *packers,
                         .stop = stop,
                         .limits = limits,
                         .demo = demo,
                         .language = language,
                         .authority = authority,
                         .notices = &notices,
                         .recordings = recordings}) {
        feeds->SetSource(platform::ComPtr<IVideoSource>(source.Get()));
        EXPECT_EQ(S_OK, platform::RegisterConfigDocumentClass());
        configuration->m_onSet = [this] { platform::ReplaceFile(SettingsPath(), "written"); };
        settings.Listen([this](const std::vector<std::string>& cameras) { preferences.Follow(cameras); });
        settings.SetConfiguration(platform::ComPtr<IConfiguration>(configuration.Get()));
        EXPECT_EQ(S_OK, hosts->RegisterHandler(u"mobile", handler.Get()));
        server.emplace(Listen(Endpoint{"127.0.0.1", 0}), site);
    }
    Rig(const Rig&) = delete;
    Rig& operator=(const Rig&) = delete;
    ~Rig() {
        Stop();
        hosts->Forget();
        for (const FeedPtr& feed : feeds->List())
            feeds->OnCamRemoved(platform::Bstr(platform::FromUtf8(feed->Name())).Get());
    }
    [[nodiscard]] std::string SettingsPath() const { return folder.File("settings.xml"); }
    // How long it took.
    Clock::duration Stop() {
        const auto begin = Clock::now();
        stop.Signal();
        server.reset();
        return Clock::now() - begin;
    }

    CamPtr AddCamera(const std::string& name) {
        CamPtr cam = source->Put(name);
        feeds->SetType(name, "320x240");
        EXPECT_EQ(S_OK, feeds->OnCamAdded(platform::Bstr(platform::FromUtf8(name)).Get()));
        return cam;
    }
    [[nodiscard]] std::uint16_t Port() const { return server->Where().port; }
    Reply Ask(const std::string& head, bool headOnly = false) const {
        Client client(Port());
        client.peer.Send(head);
        return client.ReadReply(headOnly);
    }
    Reply Get(const std::string& target, const std::string& lines = "Host: localhost\r\n") const {
        return Ask("GET " + target + " HTTP/1.1\r\n" + lines + "\r\n");
    }
    [[nodiscard]] std::uint64_t Refused(Refusal reason) const {
        return counters.refusals[static_cast<std::size_t>(reason)];
    }

    // "admin", "viewer" and "phone", each with the password "secret", as Authorization lines.
    static constexpr std::string_view kAdmin = "Authorization: Basic YWRtaW46c2VjcmV0\r\n";
    static constexpr std::string_view kViewer = "Authorization: Basic dmlld2VyOnNlY3JldA==\r\n";
    static constexpr std::string_view kPhone = "Authorization: Basic cGhvbmU6c2VjcmV0\r\n";
    static constexpr std::string_view kWrong = "Authorization: Basic cGhvbmU6c2VjcmV4\r\n";

    const TempFolder folder;
    Wakeup stop;
    Authenticator authenticator;
    Sessions sessions;
    Phones phones;
    Tokens tokens;
    VideoSourcePtr source = platform::ComObject<VideoSource>::Create();
    FeedTablePtr feeds = platform::ComObject<FeedTable>::Create();
    kit::WebHandlerHostPtr hosts = platform::ComObject<kit::WebHandlerHost>::Create(
        [this](std::string_view head) { return authenticator.Identify(head); });
    platform::ComPtr<support::FakeConfigurationObject> configuration =
        support::FakeConfigurationObject::Create();
    Settings settings{authenticator, *feeds, SettingsPath()};
    platform::ComPtr<support::FakeWebHandlerObject> handler = support::FakeWebHandlerObject::Create();
    EventLog events{folder.File("events")};
    PreferenceStore preferences{folder.File("Preferences.xml")};
    Notices notices{events, preferences, folder.Path().string(), {}};
    Counters counters;
    const std::shared_ptr<kit::PackerCounters> packers = std::make_shared<kit::PackerCounters>();
    const std::shared_ptr<SourceTable> sources;
    const Site site;
    std::optional<Server> server;

private:
    static UserStore MakeUsers(const std::string& path) {
        static const std::string hash = HashPassword("secret");
        UserStore users(path);
        users.Set("admin", {UserKind::Admin, false, hash});
        users.Set("viewer", {UserKind::Viewer, false, hash});
        users.Set("phone", {UserKind::Phone, false, hash});
        return users;
    }
};

} // namespace host::test
