/*
 * Checks windows_command_line, which joins a program path and a list of arguments into one Windows
 * command line. One table of arguments and expected text drives two tests: the first compares the
 * built string exactly, and the second, on Windows, lets the system split the string again and
 * compares the pieces. A new row in the table is therefore covered by both.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/command-line.h"

#ifdef _WIN32
#include <windows.h>
// shellapi.h needs the types of windows.h.
#include <shellapi.h>
#endif

namespace hm {
namespace {

struct QuotingCase {
  std::vector<std::string> args;
  std::string expected;  // after the quoted program
};

// A run of backslashes is doubled only where a double quote follows it: the one in a\"b becomes
// two, plus one to escape the quote, so three. The closing quote counts too, hence the doubled end
// of the quoted folder. Blanks, tabs and empty arguments bring the surrounding quotes; an inner
// quote alone does not.
const QuotingCase kQuotingCases[] = {
    {{}, ""},
    {{"-LaunchedFromLauncher"}, R"( -LaunchedFromLauncher)"},
    {{""}, R"( "")"},
    {{"a", "", "b"}, R"( a "" b)"},
    {{"-SessionFile=C:/Data/Ann Lee/session.json"}, R"( "-SessionFile=C:/Data/Ann Lee/session.json")"},
    {{"tab\there"}, " \"tab\there\""},
    {{R"(C:\Data\session.json)"}, R"( C:\Data\session.json)"},
    {{R"(\\server\share\)"}, R"( \\server\share\)"},  // unquoted: trailing backslash stays single
    {{R"(C:\Ann Lee\)"}, R"( "C:\Ann Lee\\")"},
    {{R"(C:\Ann Lee\\)"}, R"( "C:\Ann Lee\\\\")"},
    {{R"(say"hi)"}, R"( say\"hi)"},
    {{R"(a\"b)"}, R"( a\\\"b)"},
    {{R"(a\\"b)"}, R"( a\\\\\"b)"},
    {{R"(")"}, R"( \")"},
    {{R"(-RaidId=a "b" c)"}, R"( "-RaidId=a \"b\" c")"},
    {{"-Uid=Zoë 💡"}, " \"-Uid=Zoë 💡\""},
};

TEST(WindowsCommandLine, QuotesProgramAlwaysAndArgumentsByRuntimeRules) {
  const std::string program = R"(C:\Games\Foo\Binaries\Win64\Foo.exe)";
  for (const QuotingCase& c : kQuotingCases) {
    EXPECT_EQ(windows_command_line(program, c.args), "\"" + program + "\"" + c.expected)
        << "first argument: " << (c.args.empty() ? "(none)" : c.args[0]);
  }
  EXPECT_EQ(windows_command_line(R"(C:\Program Files\Game.exe)", {}), R"("C:\Program Files\Game.exe")");
}

#ifdef _WIN32
std::wstring wide(const std::string& s) {
  // With an explicit length no terminator is counted, so n is the exact size of the result.
  const int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring w(n, L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
  return w;
}

// The system's own splitter must give every argument back unchanged.
TEST(WindowsCommandLine, SystemSplitterRestoresArguments) {
  for (const QuotingCase& c : kQuotingCases) {
    const std::wstring line = wide(windows_command_line(R"(C:\Games\Foo.exe)", c.args));
    int count = 0;
    wchar_t** argv = CommandLineToArgvW(line.c_str(), &count);
    ASSERT_NE(argv, nullptr);
    // Fatal, because the loop below reads argv up to this count.
    ASSERT_EQ(count, static_cast<int>(c.args.size()) + 1);
    for (std::size_t i = 0; i < c.args.size(); ++i) EXPECT_EQ(std::wstring(argv[i + 1]), wide(c.args[i]));
    LocalFree(argv);
  }
}
#endif

}  // namespace
}  // namespace hm
