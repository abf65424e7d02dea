// The CLIPBOARD selection with xclip as the other client, both ways.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "x11_clipboard.h"
#include "x11_test_util.h"
#include "xvfb.h"

namespace orvane::platform::x11 {
namespace {

using test::run_on_display;
using test::Xvfb;

// 1 MiB of varied UTF-8 (ASCII and two-byte characters), beyond the
// single-request size of both sides, so that it goes by INCR.
std::string big_text() {
    std::string s;
    for (int i = 0; s.size() < (1u << 20); ++i) s += (i % 7 == 0) ? "\xC3\xA9" : std::string(1, char('a' + i % 26));
    s.resize(1u << 20);
    if (static_cast<unsigned char>(s.back()) == 0xC3) s.back() = 'z';  // no cut character
    return s;
}

const std::vector<std::pair<const char*, std::string>>& texts() {
    static const std::vector<std::pair<const char*, std::string>> t = {
        {"ascii", "hello"},
        {"unicode", "\xC5\xBC\xC3\xB3\xC5\x82w \xE2\x9C\x93 \xE6\xBC\xA2\xE5\xAD\x97 \xF0\x9F\x99\x82"},
        {"lines and tabs", "one\ntwo\r\n\tthree\n"},
        {"1 MiB", big_text()},
    };
    return t;
}

class X11ClipboardTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { server = std::make_unique<Xvfb>(); }
    static void TearDownTestSuite() { server.reset(); }
    static std::unique_ptr<Xvfb> server;

    Window owner() const {
        auto dpy = test::connect(server->name());
        return XGetSelectionOwner(dpy.get(), XInternAtom(dpy.get(), "CLIPBOARD", False));
    }

    // xclip takes the selection with `text` and keeps serving it from the
    // background until another client takes it.
    void xclip_sets(const std::string& text, const std::string& target = "UTF8_STRING") {
        const Window before = owner();
        ASSERT_EQ(run_on_display(server->name(), {"xclip", "-selection", "clipboard", "-t", target, "-i"}, text)
                      .exit_code,
                  0);
        ASSERT_TRUE(test::eventually([&] {
            const Window now = owner();
            return now != None && now != before;
        }));
    }

    std::string xclip_reads(const std::string& target = "UTF8_STRING") {
        const auto r = run_on_display(server->name(), {"xclip", "-o", "-selection", "clipboard", "-t", target});
        EXPECT_EQ(r.exit_code, 0);
        return r.out;
    }
};
std::unique_ptr<Xvfb> X11ClipboardTest::server;

TEST_F(X11ClipboardTest, ReadsTextAnotherClientOwns) {
    X11Clipboard clipboard(server->name());
    ASSERT_TRUE(clipboard.set_text("ours first"));
    for (const auto& [what, text] : texts()) {
        SCOPED_TRACE(what);
        xclip_sets(text);
        const auto got = clipboard.get_text();
        ASSERT_TRUE(got.has_value());
        EXPECT_EQ(got->size(), text.size());
        EXPECT_TRUE(*got == text);
    }
}

TEST_F(X11ClipboardTest, OtherClientsReadTextWeSet) {
    X11Clipboard clipboard(server->name());
    for (const auto& [what, text] : texts()) {
        SCOPED_TRACE(what);
        ASSERT_TRUE(clipboard.set_text(text));
        const std::string got = xclip_reads();
        EXPECT_EQ(got.size(), text.size());
        EXPECT_TRUE(got == text);
        EXPECT_EQ(clipboard.get_text(), text);
    }
}

TEST_F(X11ClipboardTest, AnswersEveryTextTarget) {
    struct Case {
        const char* target;
        std::string expected;
    };
    const std::string text = "caf\xC3\xA9 \xE2\x9C\x93";  // "café ✓"
    const Case cases[] = {
        {"UTF8_STRING", text},
        {"text/plain;charset=utf-8", text},
        {"TEXT", text},
        {"STRING", "caf\xE9 ?"},  // Latin-1, with what it cannot hold replaced
    };
    X11Clipboard clipboard(server->name());
    ASSERT_TRUE(clipboard.set_text(text));
    for (const auto& c : cases) EXPECT_EQ(xclip_reads(c.target), c.expected) << c.target;

    const std::string targets = xclip_reads("TARGETS");
    for (const char* t : {"TARGETS", "UTF8_STRING", "STRING", "TEXT", "text/plain;charset=utf-8"})
        EXPECT_NE(targets.find(t), std::string::npos) << t << " missing from:\n" << targets;
}

TEST_F(X11ClipboardTest, OwnershipPassesBackAndForth) {
    X11Clipboard clipboard(server->name());
    ASSERT_TRUE(clipboard.set_text("one"));
    xclip_sets("two");
    EXPECT_EQ(clipboard.get_text(), "two");  // not our stale "one"
    ASSERT_TRUE(clipboard.set_text("three"));
    EXPECT_EQ(xclip_reads(), "three");
    EXPECT_EQ(clipboard.get_text(), "three");
}

TEST_F(X11ClipboardTest, NoTextWhenNobodyOwnsIt) {
    {
        X11Clipboard gone(server->name());
        ASSERT_TRUE(gone.set_text("short-lived"));
    }  // its window goes, and the selection with it
    ASSERT_TRUE(test::eventually([&] { return owner() == None; }));
    X11Clipboard clipboard(server->name());
    EXPECT_EQ(clipboard.get_text(), std::nullopt);
}

TEST_F(X11ClipboardTest, NoTextWhenTheOwnerOffersNone) {
    X11Clipboard clipboard(server->name());
    xclip_sets("\x89PNG not really", "image/png");
    EXPECT_EQ(clipboard.get_text(), std::nullopt);
}

// An owner that never answers is a failed read, not an empty clipboard, so
// the caller can try again instead of taking "no text" as what it holds.
TEST_F(X11ClipboardTest, AnOwnerThatNeverAnswersIsAFailedRead) {
    test::EventWindow silent(server->name(), 0, 0, 10, 10, NoEventMask);
    Display* dpy = silent.display();
    XSetSelectionOwner(dpy, XInternAtom(dpy, "CLIPBOARD", False), silent.id(), CurrentTime);
    XSync(dpy, False);
    X11Clipboard clipboard(server->name());
    EXPECT_THROW(clipboard.get_text(), ClipboardError);
}

TEST_F(X11ClipboardTest, CallsFromSeveralThreadsAgree) {
    X11Clipboard clipboard(server->name());
    ASSERT_TRUE(clipboard.set_text("t-start"));
    std::thread setter([&] {
        for (int i = 0; i < 20; ++i) EXPECT_TRUE(clipboard.set_text("t-" + std::to_string(i)));
    });
    for (int i = 0; i < 20; ++i) {
        const auto got = clipboard.get_text();
        ASSERT_TRUE(got.has_value());
        EXPECT_EQ(got->rfind("t-", 0), 0u) << *got;
    }
    setter.join();
    EXPECT_EQ(clipboard.get_text(), "t-19");
    EXPECT_EQ(xclip_reads(), "t-19");
}

}  // namespace
}  // namespace orvane::platform::x11
