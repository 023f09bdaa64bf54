// A phone without its program: its options, its pictures, and the conversation against a server that is
// played step by step: bytes, grants, denials, ends.

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <future>
#include <thread>

#include <sys/eventfd.h>

#include "phone/commands.h"
#include "phone/scripted_server.h"
#include "support/temp_folder.h"

namespace phone::test {
namespace {

using namespace std::string_view_literals;
using namespace std::chrono_literals;

// The words of a line.
std::vector<std::string_view> Words(std::string_view line) {
    std::vector<std::string_view> words;
    for (std::size_t end = 0, begin; (begin = line.find_first_not_of(' ', end)) != line.npos;) {
        end = std::min(line.find(' ', begin), line.size());
        words.push_back(line.substr(begin, end - begin));
    }
    return words;
}

std::string UploadLine(const std::string& more) {
    return "--server h:1 --login l --password p --pictures d " + more;
}
std::string ViewLine(const std::string& more) {
    return "--server h:1 --login l --source yard " + more;
}

TEST(Options, AreRead) {
    const std::string line = UploadLine("--fps 2.5 --frames 7 --split 0 --phones 200");
    const UploadCommand upload = *ParseUpload(Words(line));
    EXPECT_EQ(upload.upload.server.Text(), "h:1");
    EXPECT_EQ(upload.upload.framesPerSecond, 2.5);
    EXPECT_TRUE(upload.upload.frames == 7U && upload.split == 0 && upload.phones == 200);
    EXPECT_EQ(ParseUpload(Words(UploadLine("")))->upload.frames, std::nullopt);
    EXPECT_EQ(ParseUpload(Words(UploadLine("")))->split, 607U);
    EXPECT_FALSE(ParseUpload(Words("--help")));
    EXPECT_EQ(ParseServer("[::1]:8080").host, "::1");
    EXPECT_EQ(NumberedLogin("cam", 7) + NumberedLogin("cam", 10000), "cam0007cam10000");
    const std::string viewLine = ViewLine("--source clock --params fps=5&rotate --frames 3 --viewers 7");
    const ViewCommand view = *ParseView(Words(viewLine));
    EXPECT_EQ(view.sources, (std::vector<std::string>{"yard", "clock"}));
    EXPECT_EQ(view.view.parameters, "fps=5&rotate");
    EXPECT_TRUE(view.view.frames == 3U && view.viewers == 7);
    EXPECT_EQ(ParseView(Words(ViewLine("--out d")))->view.folder, "d");
}

TEST(Options, ThatMakeNoSenseAreRefused) {
    for (const std::string& line :
         {std::string(), std::string("--server h:1 --login l"), UploadLine("--fps"),
          UploadLine("--password " + std::string(65, 'p')), UploadLine("--what 1"), UploadLine("extra 1")})
        EXPECT_THROW(ParseUpload(Words(line)), platform::UsageError) << line;
    const std::pair<const char*, std::vector<const char*>> cases[] = {
        {"--fps ", {"0", "-1", "nan", "inf", "5x"}},
        {"--frames ", {"0", "-1", "99999999999999999999"}},
        {"--split ", {"65536"}},
        {"--phones ", {"0", "10001"}},
        {"--login ", {"a:b"}},
        {"--server ", {"h", ":1", "h:", "h:0", "h:65536", "h:1x", "::1:80", "[]:80"}},
    };
    for (const auto& [option, values] : cases) {
        for (const char* value : values)
            EXPECT_THROW(ParseUpload(Words(UploadLine(std::string(option) + value))), platform::UsageError)
                << option << value;
    }
    for (const char* more : {"--params a\r\nX:y", "--params a#b", "--viewers 0", "--login a:b",
                             "--pictures d", "--out d --viewers 2", "--out d --source clock"})
        EXPECT_THROW(ParseView(Words(ViewLine(more))), platform::UsageError) << more;
}

TEST(Pictures, FindsTheSizeInAnyFrameHeaderAndSurvivesWhatHasNone) {
    const auto size = JpegSize("\xFF\xD8\xFF\xE0\x00\x04..\xFF\xFF\xC2\x00\x11\x08\x01\x02\x03\x04"sv);
    ASSERT_TRUE(size && size->height == 0x102 && size->width == 0x304);
    for (const std::string_view file : {
             ""sv,
             "\xFF\xD8"sv,
             "\x89PNG\r\n\x1A\n"sv,
             "\xFF\xD8\xFF\xDA\x00\x08"sv,                         // a scan without a frame
             "\xFF\xD8\xFF\xE0\xFF\xFF\x00"sv,                     // a segment beyond the end
             "\xFF\xD8\xFF\xE0\x00"sv,                             // no length
             "\xFF\xD8\xFF\xC0\x00\x11\x08\x01\x02\x03"sv,         // the size is cut off
             "\xFF\xD8\xFF\xC4\x00\x02\xFF\xC8\x00\x02\xFF\xCC"sv, // no frame headers, for all their numbers
             "\xFF\xD8\xFF\xFF\xFF\xFF"sv,
         })
        EXPECT_FALSE(JpegSize(file));
}

TEST(Pictures, AreSentWholeWhenTheyShareNoHead) {
    const std::string first = PictureFile("one");
    for (const std::string& second : {PictureFile("two", '!'), PictureFile("").substr(0, 606)}) {
        const PictureSequence pictures({first, second}, {"1", "2"}, kUsualSplit);
        EXPECT_EQ(pictures.Header(), "");
        EXPECT_EQ(pictures.Body(0), first);
        EXPECT_EQ(pictures.Body(3), second);
        EXPECT_NE(pictures.Note(), "");
    }
    EXPECT_EQ(PictureSequence({first}, {"1"}, 0).Note(), ""); // asked for, so nothing to say
}

TEST(Pictures, MustFitIntoSixteenBits) {
    const std::string largest = PictureFile(std::string(65535, 'x'));
    EXPECT_EQ(PictureSequence({largest}, {"1"}, kUsualSplit).Body(0).size(), 65535U);
    EXPECT_THROW(PictureSequence({largest + "x"}, {"1"}, kUsualSplit), PictureError);
    EXPECT_THROW(PictureSequence({largest}, {"1"}, 0), PictureError);
    EXPECT_THROW(PictureSequence({largest, PictureFile("", '!')}, {"1", "2"}, kUsualSplit), PictureError);
}

TEST(Pictures, ComeFromAFolderInTheOrderOfTheirNames) {
    const TempFolder folder;
    const auto write = [&](const char* name, const std::string& bytes) {
        std::ofstream(folder.Path() / name, std::ios::binary) << bytes;
    };
    EXPECT_THROW(PictureSequence::Load(folder.Path(), kUsualSplit), PictureError); // nothing in it
    EXPECT_THROW(PictureSequence::Load(folder.Path() / "none", kUsualSplit), PictureError);
    write("b.jpg", PictureFile("b"));
    write("c.JPEG", PictureFile("c"));
    write("a.jpg", PictureFile("a"));
    write("notes.txt", "no picture");
    std::filesystem::create_directory(folder.Path() / "d.jpg");
    const PictureSequence pictures = PictureSequence::Load(folder.Path(), kUsualSplit);
    ASSERT_EQ(pictures.Count(), 3U);
    EXPECT_EQ(std::string(pictures.Body(0)).append(pictures.Body(1)).append(pictures.Body(2)), "abc");
    EXPECT_EQ(pictures.Size().width, 320U);
    write("e.jpg", "no picture");
    EXPECT_THROW(PictureSequence::Load(folder.Path(), kUsualSplit), PictureError);
}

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
