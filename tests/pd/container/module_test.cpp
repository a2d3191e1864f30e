// The module on its own thread of the test: the statement with the deployment's letter and
// the count before its increment, the response lines (empty, cut at a zero character, the
// full 65536 characters), the time-out line, and the count wrapping at 2^31.
#include <gtest/gtest.h>

#include <climits>

#include "Client/modClient_container.h"
#include "Client/modClient_t/Client_modClient_t_ILI.h"
#include "component_fixture.h"
#include "modClient.h"

namespace {

using component_test::Component;

std::string request_line(int n) {
    return "Request: select * from iTable where " + std::string(1, QUERY_LETTER) + " = " +
           std::to_string(n) + ";\n";
}

class Module : public Component {
  protected:
    modClient__context context_{nullptr, {0}};
};

TEST_F(Module, AnsweredTicksPrintRequestAndResponse) {
    const std::string full(sql__string_MAXSIZE, 'x');
    const std::vector<std::string> answers = {"1|alpha|beta", "", std::string("ab\0cd", 5), full};
    const std::vector<std::string> printed = {"1|alpha|beta", "", "ab", full};
    component_test::Responder responder(answers);
    for (std::size_t i = 0; i < answers.size(); ++i) {
        modClient__Tick__received(&context_);
    }
    std::string expected;
    for (std::size_t i = 0; i < answers.size(); ++i) {
        expected += request_line(static_cast<int>(i)) + "Response: " + printed[i] + "\n";
    }
    EXPECT_EQ(out(), expected);
    EXPECT_EQ(context_.user.Count, 4);
    EXPECT_EQ(sync_entries(), 0);
}

// An answer comes from the network: its control characters (C0, DEL and C1) cannot move the
// cursor, clear or recolour the operator's terminal.  Rows (newlines), tabs and valid UTF-8 of
// other characters stay as they are.
TEST_F(Module, ControlCharactersOfAnAnswerPrintEscaped) {
    const struct {
        std::string answer;
        std::string printed;
    } cases[] = {
        {"\x1b[2J", "\\x1b[2J"},
        {"row 1|a\nrow 2|b\tc", "row 1|a\nrow 2|b\tc"},
        {"x\x1b[1A\rRequest: injected", "x\\x1b[1A\\x0dRequest: injected"},
        {std::string("\x01\x1f\x7f", 3), "\\x01\\x1f\\x7f"},
        {"caf\xc3\xa9 \\x41", "caf\xc3\xa9 \\x41"},  // UTF-8 and a backslash stay
        {std::string("\x1b\0\x1b", 3), "\\x1b"},     // up to the first zero character
        // C1 controls: raw bytes outside valid UTF-8, and U+0080 to U+009F.
        {"\x9b[2J", "\\x9b[2J"},
        {"\x80|\x9f|\xa0|\xff", "\\x80|\\x9f|\xa0|\xff"},  // only 0x80 to 0x9F are controls
        {"\xc2\x9b[2J", "\\xc2\\x9b[2J"},
        {"\xc2\x80 \xc2\x9f", "\\xc2\\x80 \\xc2\\x9f"},
        {"\xe2\x80\x9b|\xf0\x9f\x98\x80|\xc2\xa0", "\xe2\x80\x9b|\xf0\x9f\x98\x80|\xc2\xa0"},
        {"\xc0\x9b|\xe0\x82\x9b", "\xc0\\x9b|\xe0\\x82\\x9b"},  // overlong forms are no UTF-8
        // Nor are surrogates, code points past U+10FFFF, or a sequence cut short.
        {"\xed\xa0\x80|\xf4\x90\x80\x80", "\xed\xa0\\x80|\xf4\\x90\\x80\\x80"},
        {"\xe2\x9b", "\xe2\\x9b"},
    };
    std::vector<std::string> answers;
    for (const auto& c : cases) {
        answers.push_back(c.answer);
    }
    component_test::Responder responder(answers);
    std::string expected;
    for (std::size_t i = 0; i < answers.size(); ++i) {
        modClient__Tick__received(&context_);
        expected += request_line(static_cast<int>(i)) + "Response: " + cases[i].printed + "\n";
    }
    EXPECT_EQ(out(), expected);
}

TEST_F(Module, UnansweredTicksFailWithErrc5AndAskTheNextNumber) {
    component_test::start_thread(pdBravo_Timer_Event_Handler__Event_Handler);
    modClient__Tick__received(&context_);
    modClient__Tick__received(&context_);
    EXPECT_EQ(out(), request_line(0) + "Pluck request failed with errc = 5\n" + request_line(1) +
                         "Pluck request failed with errc = 5\n");
}

TEST_F(Module, CountWrapsToTheMostNegativeNumber) {
    component_test::start_thread(pdBravo_Timer_Event_Handler__Event_Handler);
    context_.user.Count = INT_MAX;
    modClient__Tick__received(&context_);
    modClient__Tick__received(&context_);
    const std::string text = out();
    EXPECT_NE(text.find(request_line(INT_MAX)), std::string::npos);
    EXPECT_NE(text.find(request_line(INT_MIN)), std::string::npos);
    EXPECT_EQ(context_.user.Count, INT_MIN + 1);
}

TEST_F(Module, ContainerGivesThePropertyAndTheOperationNames) {
    ECOA__int32 id = 0;
    modClient_container__get_Id_value(&context_, &id);
    EXPECT_EQ(id, MODULE_PROPERTY_ID);
    const char* names[] = {"Initialize", "Start", "Stop", "Shutdown", "Tick", "Pluck"};
    for (ECOA__uint32 i = 0; i < 6; ++i) {
        EXPECT_STREQ(Client_modClient_t_ILI_Get_ILI_Name(i), names[i]);
    }
    EXPECT_STREQ(Client_modClient_t_ILI_Get_ILI_Name(6), "UNKNOWN");
}

}  // namespace
