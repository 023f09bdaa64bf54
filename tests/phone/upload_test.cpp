// The conversation against a server that is played step by step: bytes, grants, denials, ends.

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include <sys/eventfd.h>

#include "phone/scripted_server.h"
#include "phone/upload.h"

namespace phone::test {
namespace {

using namespace std::string_view_literals;
using namespace std::chrono_literals;

class UploadTest : public ::testing::Test {
protected:
    UploadTest()
        : m_stop(::eventfd(0, EFD_CLOEXEC)),
          m_pictures({PictureFile("one"), PictureFile("two"), PictureFile("")}, {"1.jpg", "2.jpg", "3.jpg"},
                     kUsualSplit) {
        m_options.server = m_server.Address();
        m_options.login = "yard";
        m_options.password = "demo";
        m_options.framesPerSecond = 1000;
    }
    ~UploadTest() override { ::close(m_stop); }

    std::future<UploadReport> Start() {
        return std::async(std::launch::async, [this] { return Upload(m_options, m_pictures, m_stop); });
    }
    void Stop() { ASSERT_EQ(::eventfd_write(m_stop, 1), 0); }

    ScriptedServer m_server;
    int m_stop;
    PictureSequence m_pictures;
    UploadOptions m_options;
};

TEST_F(UploadTest, SaysEveryByteOfTheConversation) {
    m_options.login = "cam \xC3\xA9/?";
    m_options.framesPerSecond = 100.4;
    m_options.frames = 5;
    auto phone = Start();
    m_server.Accept();
    EXPECT_EQ(m_server.ReadHead(),
              "POST /mobile/video/cam%20%C3%A9%2F%3F HTTP/1.1\r\nHost: " + m_server.Address().Text() +
                  "\r\nAuthorization: Basic Y2FtIMOpLz86ZGVtbw==\r\n\r\n");
    // The record comes without a word from the server: a host may wait for it before it answers.
    std::string record("\x03\x64\x05"
                       "cam \xC3\xA9/?_320x240_JPEG"sv);
    record.resize(67);
    record += "demo";
    record.resize(131);
    EXPECT_EQ(m_server.Read(131), record);
    EXPECT_TRUE(m_server.IsSilent(50)); // the header waits for the answer

    m_server.Send("\0"sv);
    EXPECT_EQ(m_server.ReadBlock(), PictureFile(""));
    EXPECT_TRUE(m_server.IsSilent(50)); // frames wait for the first grant
    m_server.Grant(10);
    for (const char* body : {"one", "two", "", "one", "two"}) // round and round; an empty body is a frame
        EXPECT_EQ(m_server.ReadFrame(), body);
    EXPECT_TRUE(m_server.AtEnd());
    m_server.Close();
    const UploadReport report = phone.get();
    EXPECT_EQ(report.end, End::Done) << report.reason;
    EXPECT_EQ(report.frames, 5U);
    EXPECT_EQ(report.grants, 1U);
}

TEST_F(UploadTest, NeverSendsMoreThanWasGranted) {
    auto phone = Start();
    m_server.AcceptPhone();
    // A grant of 0 asks for nothing, and is nothing to stumble over; a count is unsigned.
    for (const auto& [grants, frames] : {std::pair{"\x03"sv, 3}, {"\0"sv, 0}, {"\x01\x02\xFF"sv, 258}}) {
        m_server.Send(grants);
        for (int i = 0; i < frames; ++i)
            m_server.ReadFrame();
        EXPECT_TRUE(m_server.IsSilent(100));
    }
    Stop();
    EXPECT_TRUE(m_server.AtEnd());
    m_server.Close();
    const UploadReport report = phone.get();
    EXPECT_EQ(report.end, End::Stopped);
    EXPECT_EQ(report.frames, 261U);
    EXPECT_EQ(report.grants, 5U);
}

TEST_F(UploadTest, KeepsItsRateAndMakesNoBurstAfterAStall) {
    m_options.framesPerSecond = 20;
    auto phone = Start();
    m_server.AcceptPhone();
    for (int stall = 0; stall < 2; ++stall) {
        m_server.Grant(4);
        const auto start = Clock::now();
        for (int i = 0; i < 4; ++i)
            m_server.ReadFrame();
        EXPECT_GE(Clock::now() - start, 145ms); // three intervals
        std::this_thread::sleep_for(300ms);
    }
    m_server.Close(); // while the phone waits for a grant
    const UploadReport report = phone.get();
    EXPECT_EQ(report.end, End::Lost);
    EXPECT_EQ(report.reason, "the server closed the connection");
    EXPECT_EQ(report.frames, 8U);
}

// A stop in the middle of a frame that the server is slow to read: the frame is still sent whole, and grants
// that nobody reads any more do not reset the connection meanwhile.
TEST_F(UploadTest, CutsNoFrameWhenStopped) {
    m_pictures = PictureSequence({PictureFile(std::string(65'535, 'x'))}, {"1.jpg"}, kUsualSplit);
    auto phone = Start();
    m_server.AcceptPhone();
    m_server.Send(std::string(20, '\xFF'));
    std::this_thread::sleep_for(300ms); // the socket's buffers are full by now
    Stop();
    std::this_thread::sleep_for(50ms);
    m_server.Send(std::string(20, '\x0A'));
    std::uint64_t frames = 0;
    while (m_server.IsSilent(0) || !m_server.AtEnd()) {
        // AtEnd took the descriptor.
        ASSERT_EQ(m_server.ReadBlock().size(), 65'535U);
        ++frames;
    }
    m_server.Close();
    const UploadReport report = phone.get();
    EXPECT_EQ(report.end, End::Stopped) << report.reason;
    EXPECT_EQ(report.frames, frames);
    EXPECT_GT(frames, 0U);
}

TEST_F(UploadTest, SaysWhyItWasRefused) {
    struct Case {
        std::string_view answer; // then the connection closes
        End end;
        std::string_view reason;
    };
    static constexpr Case kCases[] = {
        {"\x01"sv, End::Denied, "denied: wrong password"},
        {"\x02"sv, End::Denied, "denied: no credit left on this account"},
        {""sv, End::Denied,
         "denied: the server closed the connection without an answer; it may have no camera \"yard\""},
        {"HTTP/1.1 401 Unauthorized\r\nContent-Length: 0\r\n\r\n"sv, End::Denied,
         "denied: wrong login or password (HTTP/1.1 401 Unauthorized)"},
        {"HTTP/1.1 429 Too Many Requests\r\n\r\n"sv, End::Lost,
         "denied: the web server answered (HTTP/1.1 429 Too Many Requests)"},
        {"HTTP/1.1 5\x1B[2J"sv, End::Denied, "denied: the web server answered (HTTP/1.1 5?[2J)"},
        {"\xC8"sv, End::Failed, "the server's answer is none of this protocol: byte 200"},
    };
    for (const Case& row : kCases) {
        auto phone = Start();
        m_server.Answer(row.answer);
        m_server.Close();
        const UploadReport report = phone.get();
        EXPECT_EQ(report.end, row.end) << row.reason;
        EXPECT_EQ(report.reason, row.reason);
        EXPECT_EQ(report.frames, 0U);
    }
    auto phone = Start();
    m_server.Answer("");
    Stop(); // while it waits for the answer
    EXPECT_EQ(phone.get().end, End::Stopped);
}

TEST(Comeback, WaitsLongerWhileConnectionsDoNotHold) {
    using std::chrono::seconds;
    Comeback comeback;
    // How long each connection lasted, and the wait behind it.
    const std::pair<int, int> rows[] = {{99, 0}, {9, 0},  {9, 1},  {0, 2},  {0, 4}, {0, 8}, {0, 16},
                                        {0, 32}, {0, 60}, {0, 60}, {10, 0}, {0, 0}, {0, 1}};
    for (const auto& [lasted, wait] : rows)
        EXPECT_EQ(comeback.WaitAfter(seconds(lasted)), seconds(wait)) << lasted;
}

TEST(UploadRecord, KeepsLongTextInsideItsFields) {
    UploadOptions options;
    options.login = std::string(200, 'l');
    options.password = std::string(64, 'p'); // fills its field; no terminator
    options.framesPerSecond = 0.2;
    const std::string record = UploadRecord(options, {.width = 160, .height = 120});
    EXPECT_EQ(record, "\x03\x01\x05"sv.data() + std::string(63, 'l') + '\0' + std::string(64, 'p'));
}

} // namespace
} // namespace phone::test
