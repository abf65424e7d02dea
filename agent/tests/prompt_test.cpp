// The access prompt over the fake platform's sessions. Prompt and box waits
// run 100 times faster than real time: 30 s become 0.3 s.
#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "agent_test_support.h"
#include "orvane/agent/prompt.h"

namespace orvane::agent {
namespace {

using orvane::test::read_file;
using platform::ANSWER_NO;
using platform::ANSWER_TIMEOUT;
using platform::ANSWER_YES;
using Clock = std::chrono::steady_clock;

constexpr double SCALE = 100;

class PromptTest : public test::AgentTest {
protected:
    void SetUp() override {
        AgentTest::SetUp();
        fake.sessions->set_time_scale(SCALE);
        set_prompt_time_scale(SCALE);
    }
    void TearDown() override {
        prompt.reset();  // joins the prompt's threads while the time scale still holds
        set_prompt_time_scale(1);
        AgentTest::TearDown();
    }
    std::optional<SessionId> ask_user(const std::string& who) { return prompt->ask_user(who); }
    std::string log_text() { return read_file(dir / "agent.log"); }

    std::unique_ptr<AccessPrompt> prompt = std::make_unique<AccessPrompt>(platform::current());
};

TEST_F(PromptTest, FirstYesWinsWithoutWaitingForTheOtherSessions) {
    fake.sessions->set_active({1, 2});
    fake.sessions->script_answer(2, ANSWER_YES, 5);  // session 1 never answers
    const auto start = Clock::now();
    EXPECT_EQ(ask_user("ann @ pc1"), 2u);
    const double scaled_seconds = std::chrono::duration<double>(Clock::now() - start).count() * SCALE;
    EXPECT_GE(scaled_seconds, 5.0);  // not before the answer

    const auto shown = fake.sessions->shown();
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0].title, "Orvane Remote Desktop - Incoming connection");
    EXPECT_EQ(shown[0].text,
              "ann @ pc1 wants to connect to this computer and control it.\n\nAllow the connection?\n\n"
              "(Rejected automatically in 30 seconds.)");
    EXPECT_EQ(shown[0].timeout, 30);
    EXPECT_NE(log_text().find("prompt sessions [1, 2] answers {2: 6}"), std::string::npos);
    EXPECT_NE(log_text().find("prompt answer: 6"), std::string::npos);
}

// The prompt thread itself hangs (here in listing the sessions): the
// requester is rejected when the 35-second wait runs out, before the prompt
// thread has any answer.
TEST_F(PromptTest, AHungPromptIsARejectionWhenTheWaitRunsOut) {
    fake.sessions->set_enumeration_delay(1.0);  // 100 s at this scale
    EXPECT_EQ(ask_user("who"), std::nullopt);
    EXPECT_EQ(log_text().find("prompt answer"), std::string::npos) << "rejected before the prompt ended";
    EXPECT_TRUE(log_has("prompt answer: 0")) << "the prompt thread still ends on its own";
}

TEST_F(PromptTest, NobodyAnsweringIsATimeOutAndARejection) {
    EXPECT_EQ(ask_user("who"), std::nullopt);
    EXPECT_NE(log_text().find("answers {1: " + std::to_string(ANSWER_TIMEOUT) + "}"), std::string::npos);
    EXPECT_NE(log_text().find("prompt answer: 0"), std::string::npos);
}

TEST_F(PromptTest, ANoKeepsPollingForTheOtherSessions) {
    fake.sessions->set_active({1, 2});
    fake.sessions->script_answer(1, ANSWER_NO, 1);
    fake.sessions->script_answer(2, ANSWER_YES, 10);
    EXPECT_EQ(ask_user("who"), 2u);
    EXPECT_NE(log_text().find("answers {1: 7, 2: 6}"), std::string::npos);

    fake.sessions->script_answer(2, ANSWER_TIMEOUT, 30);
    EXPECT_EQ(ask_user("who"), std::nullopt);
    EXPECT_NE(log_text().find("prompt answer: 7"), std::string::npos);
}

TEST_F(PromptTest, ASecondRequestDuringAPromptIsRejectedAtOnce) {
    // A slower clock here, so that the first prompt is still up for seconds.
    fake.sessions->set_time_scale(10);
    set_prompt_time_scale(10);
    fake.sessions->script_answer(1, ANSWER_YES, 29);
    auto first = std::async(std::launch::async, [this] { return ask_user("first"); });
    while (fake.sessions->shown().empty()) std::this_thread::yield();
    EXPECT_EQ(ask_user("second"), std::nullopt);
    EXPECT_EQ(first.wait_for(std::chrono::seconds(0)), std::future_status::timeout)
        << "the second request waited for the first prompt's answer";
    EXPECT_EQ(first.get(), 1u);  // undisturbed
    EXPECT_EQ(fake.sessions->shown().size(), 1u);
}

TEST_F(PromptTest, OwnSessionIsAlwaysPromptedAndSessionZeroOnlyWhenOwn) {
    struct Case {
        platform::SessionId own;
        std::vector<platform::SessionId> active;
        std::vector<SessionId> prompted;
    };
    const Case cases[] = {
        {0, {0, 3}, {0, 3}},     // agent in session 0
        {1, {0, 3, 2}, {1, 2, 3}},  // own session not active, 0 left out, ascending
        {2, {2, 2}, {2}},
    };
    for (const auto& c : cases) {
        fake.sessions->set_process_session(c.own);
        fake.sessions->set_active(c.active);
        EXPECT_EQ(_active_sessions(platform::current()), c.prompted);
    }
}

}  // namespace
}  // namespace orvane::agent
