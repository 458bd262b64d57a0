/*
 * Runs parseCommandLine on argument lists and compares the Settings it fills, its return value, or
 * the message of the BadUsageException it throws. Parse turns a list of words into the argc and
 * argv of a real program start. Settings are filled in place from left to right, which several
 * tests rely on: a later value replaces an earlier one, and whatever was read before a refusal or
 * --help stays set.
 */
#include "app/Settings.h"

#include <gtest/gtest.h>

#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "LogCapture.h"
#include "base/Exceptions.h"

namespace {

// Runs the parser on "hlsgate" followed by args.
struct Parse {
  // The program name goes in before any pointer is taken, because inserting moves the strings and
  // would invalidate pointers to them. From then on words must not change: argv points into its
  // strings.
  explicit Parse(std::vector<std::string> args) : words(std::move(args)) {
    words.insert(words.begin(), "hlsgate");
    for (auto& word : words) argv.push_back(word.data());
    // Terminates the array as main's argv is; run leaves this entry out of the count, so Parse({})
    // passes an argc of 1.
    argv.push_back(nullptr);
  }
  // Runs many times in one process, sometimes after a parse that ended in an exception, so the
  // tests also depend on each parse starting afresh.
  CommandLine run(Settings& settings) {
    return parseCommandLine(static_cast<int>(words.size()), argv.data(), settings);
  }
  std::vector<std::string> words;
  std::vector<char*> argv;
};

std::string usageOf(const char* program) {
  std::ostringstream out;
  printUsage(out, program);
  return out.str();
}

TEST(CommandLine, NoArgumentsKeepTheDefaults) {
  Settings settings;
  EXPECT_EQ(Parse({}).run(settings), CommandLine::Run);
  EXPECT_EQ(settings.listen, "127.0.0.1:8085");
  EXPECT_EQ(settings.logFile, "");
  EXPECT_EQ(settings.logFileSize, 0);
  EXPECT_EQ(settings.logFileCount, 0);
  EXPECT_EQ(settings.pidFile, "");
  EXPECT_FALSE(settings.daemonize);
  EXPECT_TRUE(settings.allowOrigins.empty());
  EXPECT_TRUE(settings.allowHosts.empty());
  EXPECT_EQ(settings.maxClients, 64);
}

TEST(CommandLine, ListenValueInEveryForm) {
  // In turn: value joined by "=", value as the next word, an unambiguous prefix of the name, and a
  // repeated option, whose last value wins.
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"--listen=0.0.0.0:9000"}, {"--listen", "0.0.0.0:9000"}, {"--lis", "0.0.0.0:9000"},
           {"--listen", "1", "--listen", "0.0.0.0:9000"}}) {
    Settings settings;
    EXPECT_EQ(Parse(args).run(settings), CommandLine::Run) << args[0];
    EXPECT_EQ(settings.listen, "0.0.0.0:9000") << args[0];
  }
}

TEST(CommandLine, EveryOptionSetsItsField) {
  Settings settings;
  // "word" and "other" belong to no option. They are passed over, and the options after them are
  // still read.
  Parse parse({"--log-file", " log ", "--log-file-size", "512k", "--log-file-count=3", "word",
               "--daemonize", "--pid-file", "run.pid", "other", "--allow-origin", "*",
               "--allow-origin=http://ui.local:8080", "--allow-host", "tv.local",
               "--allow-host=Box-2.example.net.", "--allow-client", "203.0.113.0/24",
               "--allow-client=2001:db8::7", "--allow-status", "192.168.1.0/24",
               "--allow-status=fd00::5", "--max-clients", "300"});
  EXPECT_EQ(parse.run(settings), CommandLine::Run);
  EXPECT_EQ(settings.logFile, " log ");  // values are not trimmed
  // The "k" is ignored, not applied as a multiplier: 512k reads as 512.
  EXPECT_EQ(settings.logFileSize, 512);
  EXPECT_EQ(settings.logFileCount, 3);
  EXPECT_TRUE(settings.daemonize);
  EXPECT_EQ(settings.pidFile, "run.pid");
  EXPECT_EQ(settings.listen, "127.0.0.1:8085");
  // Repeatable: every origin is kept, in order.
  EXPECT_EQ(settings.allowOrigins, (std::vector<std::string>{"*", "http://ui.local:8080"}));
  // Hosts are stored as typed; neither the capital letter nor the trailing dot is normalized at
  // this stage.
  EXPECT_EQ(settings.allowHosts, (std::vector<std::string>{"tv.local", "Box-2.example.net."}));
  EXPECT_EQ(settings.allowClients, (std::vector<std::string>{"203.0.113.0/24", "2001:db8::7"}));
  EXPECT_EQ(settings.allowStatus, (std::vector<std::string>{"192.168.1.0/24", "fd00::5"}));
  EXPECT_EQ(settings.maxClients, 300);
}

// Leading blanks and a plus sign are accepted, and reading stops at the first character that is
// not a digit, so "10k" gives 10. The last case is the largest value an int32_t holds.
TEST(CommandLine, NumbersReadLikeStrtol) {
  struct Case {
    const char* value;
    std::int32_t expected;
  } cases[] = {{"1", 1}, {" +7", 7}, {"10k", 10}, {"2147483647", 2147483647}};
  for (const auto& c : cases) {
    Settings settings;
    Parse({"--log-file-size", c.value, "--log-file-count", c.value}).run(settings);
    EXPECT_EQ(settings.logFileSize, c.expected) << c.value;
    EXPECT_EQ(settings.logFileCount, c.expected) << c.value;
  }
}

// The large numbers catch a range check made after narrowing to 32 bits: -4294967295 would wrap to
// 1 and be accepted. An abbreviated option is reported by its full name, so --log-file-c yields
// log-file-count. Unknown or ambiguous names, missing values and values given to a flag share one
// message that names no option.
TEST(CommandLine, RefusedOptionsName) {
  struct Case {
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {{"--log-file-size", "0"}, "Invalid argument for option log-file-size"},
      {{"--log-file-size", "abc"}, "Invalid argument for option log-file-size"},
      {{"--log-file-size="}, "Invalid argument for option log-file-size"},
      {{"--log-file-size", "-1"}, "Invalid argument for option log-file-size"},
      {{"--log-file-size", "2147483648"}, "Invalid argument for option log-file-size"},
      {{"--log-file-size", "99999999999999999999"}, "Invalid argument for option log-file-size"},
      {{"--log-file-count", "0"}, "Invalid argument for option log-file-count"},
      {{"--log-file-count", "-4294967295"}, "Invalid argument for option log-file-count"},
      {{"--log-file-count", "4294967296"}, "Invalid argument for option log-file-count"},
      {{"--log-file-c", "0"}, "Invalid argument for option log-file-count"},
      {{"--allow-origin", "http://ui.local/"}, "Invalid argument for option allow-origin"},
      {{"--allow-origin", "ui.local"}, "Invalid argument for option allow-origin"},
      {{"--allow-origin="}, "Invalid argument for option allow-origin"},
      {{"--allow-host="}, "Invalid argument for option allow-host"},
      {{"--allow-host", "tv.local:8085"}, "Invalid argument for option allow-host"},
      {{"--allow-host", "http://tv.local"}, "Invalid argument for option allow-host"},
      {{"--allow-host", "tv local"}, "Invalid argument for option allow-host"},
      {{"--allow-client="}, "Invalid argument for option allow-client"},
      {{"--allow-client", "10.0.0.0/33"}, "Invalid argument for option allow-client"},
      {{"--allow-client", "10.0.0.0/"}, "Invalid argument for option allow-client"},
      {{"--allow-client", "tv.local"}, "Invalid argument for option allow-client"},
      {{"--allow-client", "[::1]"}, "Invalid argument for option allow-client"},
      {{"--allow-status", "10.0.0.0/33"}, "Invalid argument for option allow-status"},
      {{"--allow-status", "tv.local"}, "Invalid argument for option allow-status"},
      {{"--max-clients", "0"}, "Invalid argument for option max-clients"},
      {{"--max-clients", "-64"}, "Invalid argument for option max-clients"},
      {{"--verbose"}, "Unknown option"},
      {{"-h"}, "Unknown option"},
      {{"--log"}, "Unknown option"},  // ambiguous prefix
      {{"--listen"}, "Unknown option"},  // value missing
      {{"--daemonize=yes"}, "Unknown option"},
  };
  for (const auto& c : cases) {
    // Fresh for each case, since a refused parse can leave fields set.
    Settings settings;
    try {
      Parse(c.args).run(settings);
      // Reached only when nothing was thrown; the case is recorded as failed and the loop goes on.
      ADD_FAILURE() << c.args[0] << " was accepted";
    } catch (const BadUsageException& e) {
      EXPECT_EQ(e.message, c.message) << c.args[0];
    }
  }
}

TEST(CommandLine, FirstRefusedOptionEndsParsing) {
  Settings settings;
  EXPECT_THROW(Parse({"--listen", "1.2.3.4:5", "--log-file-count", "0", "--pid-file", "p"})
                   .run(settings),
               BadUsageException);
  // The option before the refused one has taken effect and the one after it has not, so a caller
  // that catches the exception holds partly filled settings.
  EXPECT_EQ(settings.listen, "1.2.3.4:5");
  EXPECT_EQ(settings.pidFile, "");
}

TEST(CommandLine, HelpPrintsUsageAndLooksNoFurther) {
  Settings settings;
  CommandLine result;
  std::string printed;
  {
    // The capture lives in its own block so that it ends before the assertions; the text is copied
    // out first.
    LogCapture output(std::cout);
    // --daemonize precedes --help and is applied; the invalid size after it is never looked at.
    // With the order reversed, as in the last check, the bad value throws before the help is
    // reached.
    result = Parse({"--daemonize", "--help", "--log-file-size", "0"}).run(settings);
    printed = output.text();
  }

  EXPECT_EQ(result, CommandLine::ShowHelp);
  EXPECT_EQ(printed, usageOf("hlsgate"));
  EXPECT_TRUE(settings.daemonize);
  EXPECT_THROW(Parse({"--log-file-size", "0", "--help"}).run(settings), BadUsageException);
}

TEST(CommandLine, UsageText) {
  // The program name appears as passed in, path included. The text is spelled out in full, so
  // adding, renaming or reordering options means updating it here.
  EXPECT_EQ(usageOf("./bin/hlsgate"),
            "Usage: ./bin/hlsgate [options]\n"
            "Where options are:\n"
            "  --help\n"
            "  --listen <val>\n"
            "  --log-file <val>\n"
            "  --log-file-size <val>\n"
            "  --log-file-count <val>\n"
            "  --daemonize\n"
            "  --pid-file <val>\n"
            "  --allow-origin <val>\n"
            "  --allow-host <val>\n"
            "  --allow-client <val>\n"
            "  --allow-status <val>\n"
            "  --max-clients <val>\n");
}

}  // namespace
