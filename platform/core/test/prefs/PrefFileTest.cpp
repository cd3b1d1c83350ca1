/*
 * Exercises how the preference service reads its defaults files and the profile's prefs.js at
 * startup, and how it writes prefs.js back. A test puts files in place, calls Restart() so that a
 * fresh start reads them, then looks at the values through mRoot and mService, at the files on
 * disk and at the lines logged to stderr. Capturing stderr has to begin before Restart(), since
 * the reports are written during the start. Tests that loop over a table reuse one folder and
 * clear the previous row's files first.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "PrefTestFixture.h"

namespace {

using FileTest = PrefTest;

// Gives bare names, hidden files included. They are sorted because a directory is listed in no
// fixed order and the callers compare whole lists.
std::vector<std::string> FilesIn(const std::string& dir) {
  std::vector<std::string> names;
  for (auto& entry : std::filesystem::directory_iterator(dir))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// A failed read is recorded with the preference's name and gives 0; the calling test goes on.
int32_t IntPref(nsIPrefBranch* branch, const char* name) {
  int32_t v = 0;
  EXPECT_EQ(NS_OK, branch->GetIntPref(name, &v)) << name;
  return v;
}

TEST_F(FileTest, StartupReadsDefaultsInNameOrderThenUserValues) {
  // The later file is written first, so the order of creation cannot pass for the order of names.
  WriteDefaults("20-late.js", "pref(\"order.x\", \"late\");\npref(\"order.late\", 2);\n");
  WriteDefaults("10-early.js",
                "/* early */ pref(\"order.x\", \"early\");\n"
                "pref(\"order.early\", -3);\n"
                "sticky_pref(\"order.sticky\", false);\n");
  // Has no ".js" ending, so its statement must not be read.
  WriteDefaults("notes.txt", "pref(\"order.ignored\", 1);\n");
  WriteUserPrefs(
      "# written by hand\n"
      "user_pref(\"order.x\", \"mine\");\n"
      "user_pref(\"user.greeting\", \"say \\\"hi\\\"\\n\\u00e9\");\n");
  // For "order.x" the start reads "early", then "late" over it, then the user value "mine". The
  // default "late" stays underneath, where the default branch below still finds it.
  Restart();

  EXPECT_EQ("mine", CharPref(mRoot, "order.x"));
  nsCOMPtr<nsIPrefBranch> defaults;
  // Names on this branch are relative to "order.", so "x" is "order.x".
  ASSERT_EQ(NS_OK, mService->GetDefaultBranch("order.", getter_AddRefs(defaults)));
  EXPECT_EQ("late", CharPref(defaults, "x"));
  EXPECT_EQ(-3, IntPref(mRoot, "order.early"));
  EXPECT_EQ(2, IntPref(mRoot, "order.late"));
  // Starts as the opposite of the value in the file, so a read that leaves it alone fails.
  bool sticky = true;
  EXPECT_EQ(NS_OK, mRoot->GetBoolPref("order.sticky", &sticky));
  EXPECT_FALSE(sticky);
  EXPECT_EQ("say \"hi\"\n\xC3\xA9", CharPref(mRoot, "user.greeting"));
  int32_t type = -1;
  // Asking for the type of an unknown preference succeeds and answers PREF_INVALID.
  EXPECT_EQ(NS_OK, mRoot->GetPrefType("order.ignored", &type));
  EXPECT_EQ(nsIPrefBranch::PREF_INVALID, type);
}

TEST_F(FileTest, MalformedLinesAreReportedAndTheRestLoads) {
  WriteUserPrefs(
      "user_pref(\"good.one\", 1);\n"
      "user_pref(\"bad.range\", 4294967296);\n"
      "user_pref(\"good.two\", true);\n"
      "user_pref(\"test.default.int\", \"not an int\");\n"
      "user_pref(\"good.three\", \"3\");\n");
  testing::internal::CaptureStderr();
  Restart();
  std::string errors = testing::internal::GetCapturedStderr();

  // The place has the form "path:line: ", with lines counted from 1.
  EXPECT_NE(std::string::npos, errors.find(PrefsPath() + ":2: ")) << errors;
  EXPECT_NE(std::string::npos, errors.find(PrefsPath() + ":4: ")) << errors;
  EXPECT_EQ(1, IntPref(mRoot, "good.one"));
  bool two = false;
  EXPECT_EQ(NS_OK, mRoot->GetBoolPref("good.two", &two));
  EXPECT_TRUE(two);
  EXPECT_EQ("3", CharPref(mRoot, "good.three"));
  EXPECT_EQ(7, IntPref(mRoot, "test.default.int"));  // the mistyped user value did not land
  int32_t type = -1;
  EXPECT_EQ(NS_OK, mRoot->GetPrefType("bad.range", &type));
  EXPECT_EQ(nsIPrefBranch::PREF_INVALID, type);
}

TEST_F(FileTest, AGarbageFileReportsItsFirstErrorsThenACount) {
  std::string garbage = "user_pref(\"kept\", 1);\n";
  for (int i = 0; i < 500; ++i) garbage += "\x01\xFF garbage ( line\n";
  WriteUserPrefs(garbage);
  testing::internal::CaptureStderr();
  Restart();
  std::string errors = testing::internal::GetCapturedStderr();

  std::vector<std::string> lines;
  // Splits at line breaks; text after the last one would not be counted.
  for (size_t start = 0, end; (end = errors.find('\n', start)) != std::string::npos;
       start = end + 1)
    lines.push_back(errors.substr(start, end - start));
  // Ten errors, one line for the other 490 and one summary make 12. This must stop the test on a
  // mismatch, because fixed positions are read below.
  ASSERT_EQ(12u, lines.size()) << errors;
  for (int i = 0; i < 10; ++i)
    EXPECT_EQ(0u, lines[size_t(i)].find(PrefsPath() + ":" + std::to_string(i + 2) + ": "))
        << lines[size_t(i)];
  EXPECT_EQ(PrefsPath() + ": 490 more errors not shown", lines[10]);
  EXPECT_EQ(0u, lines[11].find(PrefsPath() + ": read in part (500 statement(s) not taken)"))
      << lines[11];
  EXPECT_EQ(1, IntPref(mRoot, "kept"));
}

// The value is refused where it is read, with its place, instead of being
// saved in a form the next start refuses.
TEST_F(FileTest, ANulInAStringIsRefusedAtLoadWithItsLine) {
  // The explicit length, 19 bytes for the first line and 25 for the second, carries the text past
  // the NUL, where a plain C string would end.
  WriteUserPrefs(std::string("user_pref(\"a\", 1);\nuser_pref(\"nul\", \"x\0y\");\n", 44));
  testing::internal::CaptureStderr();
  Restart();
  std::string errors = testing::internal::GetCapturedStderr();
  EXPECT_NE(std::string::npos, errors.find(PrefsPath() + ":2: NUL character in string")) << errors;
  int32_t type = -1;
  EXPECT_EQ(NS_OK, mRoot->GetPrefType("nul", &type));
  EXPECT_EQ(nsIPrefBranch::PREF_INVALID, type);
  EXPECT_EQ(1, IntPref(mRoot, "a"));
}

TEST_F(FileTest, StartupRemovesTemporaryFilesOfUnfinishedSaves) {
  ASSERT_EQ(NS_OK, mRoot->SetIntPref("kept", 1));
  // Ending the first run saves "kept", so a real prefs.js lies beside the leftovers.
  Restart();
  // The first two names have the form of a temporary file: a leading dot, "prefs.js.tmp-" and six
  // more characters. The other three each miss one part of it, by a longer ending, no leading dot
  // or another file's name, and have to survive.
  for (const char* name :
       {".prefs.js.tmp-a1B2c3", ".prefs.js.tmp-XXXXXX", ".prefs.js.tmp-long-name",
        "prefs.js.tmp-abcdef", ".other.js.tmp-abcdef"})
    WriteFile(mProfile + "/" + name, "user_pref(\"partial\", 1);");
  Restart();
  EXPECT_EQ((std::vector<std::string>{".other.js.tmp-abcdef", ".prefs.js.tmp-long-name", "prefs.js",
                                      "prefs.js.tmp-abcdef"}),
            FilesIn(mProfile));
  EXPECT_EQ(1, IntPref(mRoot, "kept"));
}

TEST_F(FileTest, SavedUserValuesReadBackExactly) {
  // Holds what a quoted string has to escape or carry through: a quote, backslashes, a line break,
  // a return, a tab, a control byte, and UTF-8 characters of two and four bytes.
  const std::string tricky = "q\"uote \\back\\ line\nret\rtab\tctl\x01 \xC3\xA9\xF0\x9D\x84\x9E";
  ASSERT_EQ(NS_OK, mRoot->SetCharPref("s.tricky", tricky.c_str()));
  // Names may hold quotes too, so they need the same escaping as values.
  ASSERT_EQ(NS_OK, mRoot->SetCharPref("s.name \"quoted\"", "v"));
  ASSERT_EQ(NS_OK, mRoot->SetIntPref("i.minus", -1));
  ASSERT_EQ(NS_OK, mRoot->SetIntPref("i.min", INT32_MIN));
  ASSERT_EQ(NS_OK, mRoot->SetIntPref("i.max", INT32_MAX));
  ASSERT_EQ(NS_OK, mRoot->SetIntPref("i.big", 70000));
  ASSERT_EQ(NS_OK, mRoot->SetBoolPref("b.off", false));
  ASSERT_EQ(NS_OK, mRoot->SetBoolPref("test.default.bool", false));
  ASSERT_EQ(NS_OK, mService->SavePrefFile(nullptr));

  std::string text = ReadFile(PrefsPath());
  // Only user values, by name, one per line.
  const char* const order[] = {"\"b.off\"",   "\"i.big\"", "\"i.max\"",    "\"i.min\"",
                               "\"i.minus\"", "\"s.name",  "\"s.tricky\"", "\"test.default.bool\""};
  // Each name must be found after the one before it. Starting at 0 also works for the first, since
  // its quote follows the "user_pref(" of its statement.
  size_t at = 0;
  for (const char* name : order) {
    size_t found = text.find(name);
    ASSERT_NE(std::string::npos, found) << name;
    EXPECT_LT(at, found) << name;
    at = found;
  }
  // Preferences that have just a default must stay out of the file; "test.default.bool" is in it
  // because the test set a user value.
  EXPECT_EQ(std::string::npos, text.find("test.default.int"));
  EXPECT_EQ(std::string::npos, text.find("test.default.string"));
  EXPECT_NE(std::string::npos, text.find("user_pref(\"i.minus\", -1);\n"));

  struct stat st {};
  ASSERT_EQ(0, stat(PrefsPath().c_str(), &st));
  // Readable and writable by the owner alone, as stored values may be private.
  EXPECT_EQ(0600u, st.st_mode & 0777);

  // Clears the values in memory, so what is checked below can have come from the file alone.
  ASSERT_EQ(NS_OK, mService->ResetUserPrefs());
  ASSERT_EQ(NS_OK, mService->ReadUserPrefs(nullptr));
  EXPECT_EQ(tricky, CharPref(mRoot, "s.tricky"));
  EXPECT_EQ("v", CharPref(mRoot, "s.name \"quoted\""));
  EXPECT_EQ(-1, IntPref(mRoot, "i.minus"));
  EXPECT_EQ(INT32_MIN, IntPref(mRoot, "i.min"));
  EXPECT_EQ(INT32_MAX, IntPref(mRoot, "i.max"));
  EXPECT_EQ(70000, IntPref(mRoot, "i.big"));
  bool b = true;
  EXPECT_EQ(NS_OK, mRoot->GetBoolPref("b.off", &b));
  EXPECT_FALSE(b);
  bool hasUser = false;
  // Being set by the user is part of what must survive the round trip, not just the value.
  EXPECT_EQ(NS_OK, mRoot->PrefHasUserValue("test.default.bool", &hasUser));
  EXPECT_TRUE(hasUser);
  EXPECT_EQ(NS_OK, mRoot->PrefHasUserValue("test.default.int", &hasUser));
  EXPECT_FALSE(hasUser);
}

TEST_F(FileTest, SaveReplacesAWiderModeFileWithAPrivateOne) {
  WriteUserPrefs("user_pref(\"old\", 1);\n");
  // The file is made readable by others first, to show that a save does not carry the old mode
  // over.
  ASSERT_EQ(0, chmod(PrefsPath().c_str(), 0644));
  Restart();
  ASSERT_EQ(NS_OK, mRoot->SetCharPref("account.password", "secret"));
  ASSERT_EQ(NS_OK, mService->SavePrefFile(nullptr));
  struct stat st {};
  ASSERT_EQ(0, stat(PrefsPath().c_str(), &st));
  EXPECT_EQ(0600u, st.st_mode & 0777);
  // The temporary file used by the save is gone as well.
  EXPECT_EQ((std::vector<std::string>{"prefs.js"}), FilesIn(mProfile));
}

// Each way of making the write fail must leave the saved file as it was and
// no temporary file behind.
TEST_F(FileTest, FailedSaveKeepsTheOldFile) {
  ASSERT_EQ(NS_OK, mRoot->SetIntPref("kept", 1));
  ASSERT_EQ(NS_OK, mService->SavePrefFile(nullptr));
  const std::string before = ReadFile(PrefsPath());
  ASSERT_NE(std::string::npos, before.find("\"kept\""));
  // Leaves a change to save, so a write that went through would differ from the text in `before`.
  ASSERT_EQ(NS_OK, mRoot->SetIntPref("kept", 2));
  // Makes the new content far longer than the 256 bytes that the second failure allows.
  ASSERT_EQ(NS_OK, mRoot->SetCharPref("padding", std::string(4096, 'p').c_str()));

  // One way to make the save fail. `applies` tells whether it can work for the current user;
  // `arrange` sets it up and `undo` takes it back.
  struct Failure {
    const char* how;
    bool (*applies)();
    std::function<void()> arrange;
    std::function<void()> undo;
  };
  // Declared outside the table because the arrange and undo steps share it by reference.
  rlimit savedLimit{};
  const Failure failures[] = {
      // Root writes into read-only folders, so this one needs another user.
      {"read-only profile folder", [] { return geteuid() != 0; },
       [&] { chmod(mProfile.c_str(), 0500); }, [&] { chmod(mProfile.c_str(), 0700); }},
      {"file size limit below the new content", [] { return true; },
       [&] {
         // By default this signal ends the process when a write passes the limit. Ignored, it lets
         // the write return an error that the save can report.
         signal(SIGXFSZ, SIG_IGN);
         getrlimit(RLIMIT_FSIZE, &savedLimit);
         rlimit small = savedLimit;
         // Lowers the soft limit and keeps the hard one, so an unprivileged process can raise it
         // again in undo.
         small.rlim_cur = 256;
         setrlimit(RLIMIT_FSIZE, &small);
       },
       [&] {
         setrlimit(RLIMIT_FSIZE, &savedLimit);
         signal(SIGXFSZ, SIG_DFL);
       }},
  };
  bool anyRan = false;
  for (const Failure& f : failures) {
    if (!f.applies()) continue;
    anyRan = true;
    SCOPED_TRACE(f.how);
    f.arrange();
    nsresult rv = mService->SavePrefFile(nullptr);
    // Comes before the checks, so that the limit or folder mode is not in force while they read
    // files and print results.
    f.undo();
    EXPECT_NE(NS_OK, rv);
    // The old text is still there byte for byte, with "kept" at 1.
    EXPECT_EQ(before, ReadFile(PrefsPath()));
    EXPECT_EQ((std::vector<std::string>{"prefs.js"}), FilesIn(mProfile));
  }
  // Guards against a table in which every row was skipped; the size limit row applies to any user.
  EXPECT_TRUE(anyRan);
}

TEST_F(FileTest, ShutdownSavesOnlyChangedUserValues) {
  // Nothing changed: the profile stays without a prefs.js.
  Restart();
  EXPECT_EQ(std::vector<std::string>{}, FilesIn(mProfile));

  ASSERT_EQ(NS_OK, mRoot->SetIntPref("changed.value", 42));
  // There is no explicit save, so the value can come back only if shutdown wrote it.
  Restart();
  EXPECT_EQ(42, IntPref(mRoot, "changed.value"));

  // Loading is not a change: a hand-edited file is not rewritten.
  WriteUserPrefs("user_pref(\"changed.value\", 43); // by hand\n");
  Restart();
  // The value is 43, so the shutdown before this start did not write its own 42 over the edited
  // file.
  EXPECT_EQ(43, IntPref(mRoot, "changed.value"));
  // Ends a run that loaded the file and changed nothing. A save would write plain statements and
  // lose the comment that is looked for next.
  Restart();
  EXPECT_NE(std::string::npos, ReadFile(PrefsPath()).find("// by hand"));
}

// The lines of `log` that start with `prefix`.
std::vector<std::string> LinesStartingWith(const std::string& log, const std::string& prefix) {
  std::vector<std::string> found;
  // Text after the last line break is not looked at, so a line counts once it is complete.
  for (size_t start = 0, end; (end = log.find('\n', start)) != std::string::npos; start = end + 1)
    if (log.compare(start, prefix.size(), prefix) == 0)
      found.push_back(log.substr(start, end - start));
  return found;
}

// The files beside prefs.js that a start or a save kept aside.
std::vector<std::string> KeptAside(const std::string& profile) {
  std::vector<std::string> found;
  // Gives full paths in sorted order, so a result can be opened directly.
  for (const std::string& name : FilesIn(profile))
    if (name.rfind("prefs.js.unread-", 0) == 0) found.push_back(profile + "/" + name);
  return found;
}

// A start that takes no user value from prefs.js says so in one line with
// the file and why, and leaves the file as it found it.
TEST_F(FileTest, AStartOnFactorySettingsNamesTheFileAndWhy) {
  // The folder "nowhere" does not exist either, so nothing can appear behind the link by accident.
  const std::string missing = mProfile + "/nowhere/prefs.js";
  // `make` creates the entry at the given path; `why` is the middle part of the expected WARN
  // line.
  struct Row {
    const char* what;
    std::function<void(const std::string&)> make;
    const char* why;
  };
  // Two rows look alike but differ. A lone CR does not end a line, so the "//" comment swallows
  // the user_pref after it and the file "holds no statement". The noise is more than a comment, so
  // its message adds "that can be read".
  const Row rows[] = {
      {"empty", [](const std::string& p) { WriteFile(p, ""); }, "empty"},
      {"link to a missing file",
       [&](const std::string& p) { ASSERT_EQ(0, symlink(missing.c_str(), p.c_str())); },
       "a link to a missing file"},
      {"loop of links", [](const std::string& p) { ASSERT_EQ(0, symlink(p.c_str(), p.c_str())); },
       "cannot be read: a loop of links"},
      {"one comment (line ends CR only)",
       [](const std::string& p) { WriteFile(p, "// written by\ruser_pref(\"a\", 1);\r"); },
       "holds no statement"},
      {"noise", [](const std::string& p) { WriteFile(p, "\x01\xFF(\n"); },
       "holds no statement that can be read"},
      {"directory", [](const std::string& p) { ASSERT_EQ(0, mkdir(p.c_str(), 0700)); },
       "cannot be read: a directory"},
      // Looked at, never opened: an open would wait for a writer.
      {"FIFO", [](const std::string& p) { ASSERT_EQ(0, mkfifo(p.c_str(), 0600)); },
       "cannot be read: no regular file"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // Clears whatever kind of entry the last row made; a link is removed itself, not followed.
    for (const std::string& name : FilesIn(mProfile))
      std::filesystem::remove_all(mProfile + "/" + name);
    row.make(PrefsPath());
    testing::internal::CaptureStderr();
    Restart();
    const std::string log = testing::internal::GetCapturedStderr();
    // Compares the whole list, which checks both the full text and that there is exactly one WARN
    // line.
    EXPECT_EQ(std::vector<std::string>{"WARN " + PrefsPath() + ": " + row.why +
                                       "; this run starts from the factory settings"},
              LinesStartingWith(log, "WARN"))
        << log;
  }
  // The link to nothing is the link still, and a save keeps it aside
  // before it writes a file in its place.
  for (const std::string& name : FilesIn(mProfile))
    std::filesystem::remove_all(mProfile + "/" + name);
  ASSERT_EQ(0, symlink(missing.c_str(), PrefsPath().c_str()));
  Restart();
  ASSERT_EQ(NS_OK, mRoot->SetIntPref("changed", 1));
  ASSERT_EQ(NS_OK, mService->SavePrefFile(nullptr));
  const std::vector<std::string> aside = KeptAside(mProfile);
  ASSERT_EQ(1u, aside.size());
  // What was kept aside is the link itself with its old target, not a copy of a file.
  EXPECT_EQ(missing, std::filesystem::read_symlink(aside[0]).string());
}

// A file the start could neither read nor keep aside (here every copy
// number is taken) is never saved over: each save is refused until the
// copy can be made, and the first that makes it writes the new file.
TEST_F(FileTest, AnUnreadFileNoCopyCouldBeMadeOfIsNeverSavedOver) {
  // A FIFO is an entry that the start will not open, so its content stays unread.
  ASSERT_EQ(0, mkfifo(PrefsPath().c_str(), 0600));
  // Takes the highest copy number, so no later one is free for the new copy.
  const std::string lastNumber = PrefsPath() + ".unread-999999999999999999-20200101T000000Z";
  WriteFile(lastNumber, "older\n");
  testing::internal::CaptureStderr();
  Restart();
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(1u,
            LinesStartingWith(log, PrefsPath() + ": unread, and it could not be kept aside").size())
      << log;
  ASSERT_EQ(NS_OK, mRoot->SetIntPref("changed", 1));
  struct stat status {};
  // Goes round twice, because a refused save must not make the service forget that the file is
  // still unread.
  for (int save = 0; save < 2; ++save) {
    EXPECT_TRUE(NS_FAILED(mService->SavePrefFile(nullptr)));
    // Looks at the entry without opening it, as opening a FIFO for reading would wait for a
    // writer.
    ASSERT_EQ(0, lstat(PrefsPath().c_str(), &status));
    EXPECT_TRUE(S_ISFIFO(status.st_mode));
  }

  // Frees the number, after which the same save call succeeds.
  std::filesystem::remove(lastNumber);
  ASSERT_EQ(NS_OK, mService->SavePrefFile(nullptr));
  const std::vector<std::string> aside = KeptAside(mProfile);
  ASSERT_EQ(1u, aside.size());
  // The copy kept aside is the FIFO itself, moved out of the way for a regular prefs.js.
  ASSERT_EQ(0, lstat(aside[0].c_str(), &status));
  EXPECT_TRUE(S_ISFIFO(status.st_mode));
  EXPECT_NE(std::string::npos, ReadFile(PrefsPath()).find("\"changed\""));
}

// Whatever the save writes, each statement of a file read in part is in
// the new file or in the copy kept aside, which holds the file byte for
// byte; the second save keeps no second copy.
TEST_F(FileTest, AFileReadInPartIsKeptAsideWholeBeforeTheFirstSave) {
  // Comes first in each row, so there is one good statement ahead of the damage.
  const std::string wayIn = "user_pref(\"way.in\", \"door\");\n";
  const std::string after =
      "user_pref(\"mount\", \"/media/a\");\nuser_pref(\"realm\", \"r\");\n"
      "user_pref(\"marker\", 3);\n";
  struct Row {
    const char* what;
    std::string text;
    int badLine;
  };
  const Row rows[] = {
      {"comment never closed", wayIn + "/* never closed\n" + after, 2},
      {"unknown escape", wayIn + "user_pref(\"index\", \"C:\\index.html\");\n" + after, 2},
      {"cut mid-line", wayIn + after + "user_pref(\"cut\", \"hal", 5},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    for (const std::string& name : FilesIn(mProfile))
      std::filesystem::remove_all(mProfile + "/" + name);
    // The previous round ended with a save, so the shutdown inside Restart() has no change left to
    // write over this new text.
    WriteUserPrefs(row.text);
    testing::internal::CaptureStderr();
    Restart();
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(1u,
              LinesStartingWith(log, PrefsPath() + ":" + std::to_string(row.badLine) + ": ").size())
        << log;
    EXPECT_EQ(1u, LinesStartingWith(log, PrefsPath() + ": read in part").size()) << log;
    EXPECT_EQ(std::vector<std::string>{}, KeptAside(mProfile));  // not before a save

    ASSERT_EQ(NS_OK, mRoot->SetIntPref("changed", 1));
    ASSERT_EQ(NS_OK, mService->SavePrefFile(nullptr));
    const std::vector<std::string> aside = KeptAside(mProfile);
    ASSERT_EQ(1u, aside.size());
    // The copy has the whole text, including the statements that the start could not take.
    EXPECT_EQ(row.text, ReadFile(aside[0]));
    const std::string saved = ReadFile(PrefsPath());
    EXPECT_NE(std::string::npos, saved.find("\"way.in\""));
    EXPECT_NE(std::string::npos, saved.find("\"changed\""));

    // Gives the second save something new to write. By then prefs.js is the service's own output
    // and needs no copy.
    ASSERT_EQ(NS_OK, mRoot->SetIntPref("changed", 2));
    ASSERT_EQ(NS_OK, mService->SavePrefFile(nullptr));
    EXPECT_EQ(1u, KeptAside(mProfile).size());
  }
}

// A prefs.js that is a link to a file stays the link: a save writes the
// file it leads to, and a copy of that file read in part is kept beside it.
// A link to a folder is refused by the save, and left as it is.
TEST_F(FileTest, ASaveWritesThroughALinkToAFile) {
  // A folder next to the profile, cleared in case an earlier run left it behind.
  const std::string data = mProfile + "/../data";
  std::filesystem::remove_all(data);
  ASSERT_EQ(0, mkdir(data.c_str(), 0700));
  const std::string real = data + "/prefs-real.js";
  struct Row {
    const char* what;
    // An empty text makes a folder in place of the file.
    std::string text;  // of the file the link leads to; none: a folder
    nsresult saved;
    size_t keptAside;  // copies beside the file
  };
  const Row rows[] = {
      {"a file", "user_pref(\"kept\", 1);\n", NS_OK, 0},
      {"a file read in part", "user_pref(\"kept\", 1);\n/* never closed\nuser_pref(\"b\", 2);\n",
       NS_OK, 1},
      {"a folder", "", NS_ERROR_FAILURE, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    for (const std::string& dir : {mProfile, data})
      for (const std::string& name : FilesIn(dir)) std::filesystem::remove_all(dir + "/" + name);
    if (row.text.empty())
      ASSERT_EQ(0, mkdir(real.c_str(), 0700));
    else
      WriteFile(real, row.text);
    // The target is relative, so it is looked up from the profile folder and leads to `real`. A
    // save that took it from the working directory would miss the file.
    ASSERT_EQ(0, symlink("../data/prefs-real.js", PrefsPath().c_str()));
    Restart();
    ASSERT_EQ(NS_OK, mRoot->SetIntPref("changed", 1));
    EXPECT_EQ(row.saved, mService->SavePrefFile(nullptr));

    // The link has the same text as before, so the save did not put a regular file in its place.
    EXPECT_EQ("../data/prefs-real.js", std::filesystem::read_symlink(PrefsPath()).string());
    // Copies are looked for in the folder of the real file and under its name, not beside the
    // link.
    std::vector<std::string> besideTheFile;
    for (const std::string& name : FilesIn(data))
      if (name.rfind("prefs-real.js.unread-", 0) == 0) besideTheFile.push_back(data + "/" + name);
    ASSERT_EQ(row.keptAside, besideTheFile.size());
    if (row.keptAside) {
      EXPECT_EQ(row.text, ReadFile(besideTheFile[0]));
    }
    if (row.saved == NS_OK) {
      const std::string saved = ReadFile(real);
      EXPECT_NE(std::string::npos, saved.find("\"kept\"")) << saved;
      EXPECT_NE(std::string::npos, saved.find("\"changed\"")) << saved;
    } else {
      EXPECT_TRUE(std::filesystem::is_directory(real));
      // Nothing, such as a temporary file, was left inside the folder that the link leads to.
      EXPECT_EQ(std::vector<std::string>{}, FilesIn(real));
    }
  }
}

// A defaults file the start cannot take whole is named in one WARN line
// with why; the start goes on with the other files, read as before.
TEST_F(FileTest, ADamagedDefaultsFileIsNamedOnceAndTheOthersLoad) {
  const std::string folder = mRunTree + "/defaults/preferences";
  // The number puts it among the files read in name order, so its damage falls in the middle of
  // the start.
  const std::string damaged = folder + "/50-damaged.js";
  struct Row {
    const char* what;
    std::function<void(const std::string&)> make;
    const char* why;
  };
  // In the row cut mid-line "d.first" is complete and is taken; the unfinished "d.cut" is the one
  // statement counted as not taken.
  const Row rows[] = {
      {"empty", [](const std::string& p) { WriteFile(p, ""); }, "empty"},
      {"a directory", [](const std::string& p) { ASSERT_EQ(0, mkdir(p.c_str(), 0700)); },
       "cannot be read: a directory"},
      {"a link to a missing file",
       [](const std::string& p) { ASSERT_EQ(0, symlink((p + ".gone").c_str(), p.c_str())); },
       "a link to a missing file"},
      {"a loop of links", [](const std::string& p) { ASSERT_EQ(0, symlink(p.c_str(), p.c_str())); },
       "cannot be read: a loop of links"},
      {"a FIFO", [](const std::string& p) { ASSERT_EQ(0, mkfifo(p.c_str(), 0600)); },
       "cannot be read: no regular file"},
      {"noise", [](const std::string& p) { WriteFile(p, "\x01\xFF(\n\x7F\n"); },
       "holds no statement that can be read"},
      {"cut mid-line",
       [](const std::string& p) { WriteFile(p, "pref(\"d.first\", 1);\npref(\"d.cut\", \"ha"); },
       "read in part (1 statement(s) not taken)"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // Removes this one entry, whatever its kind, and keeps the other defaults files that the check
    // on "test.default.int" needs.
    std::filesystem::remove_all(damaged);
    row.make(damaged);
    testing::internal::CaptureStderr();
    Restart();
    const std::string log = testing::internal::GetCapturedStderr();
    // One WARN line in all, so the damage is not reported a second time and no other file is
    // blamed.
    EXPECT_EQ(std::vector<std::string>{"WARN " + damaged + ": " + row.why +
                                       "; this run goes on without the factory values it holds"},
              LinesStartingWith(log, "WARN"))
        << log;
    EXPECT_EQ(7, IntPref(mRoot, "test.default.int"));  // from the file before it
  }
  // Leaves the defaults folder without the last row's file.
  std::filesystem::remove_all(damaged);
}

// pref() and sticky_pref() in prefs.js are the device's own values: a save
// writes them again.
TEST_F(FileTest, DefaultFormStatementsInTheUserFileAreUserValuesASaveKeeps) {
  WriteUserPrefs("pref(\"own.port\", 8080);\nsticky_pref(\"own.open\", true);\n");
  Restart();
  // Makes a change, so the save has a reason to write the file again.
  ASSERT_EQ(NS_OK, mRoot->SetCharPref("own.other", "x"));
  ASSERT_EQ(NS_OK, mService->SavePrefFile(nullptr));
  // Reads the rewritten file, so the checks show that all three values reached it as the user's
  // own.
  Restart();
  for (const char* name : {"own.port", "own.open", "own.other"}) {
    bool user = false;
    EXPECT_EQ(NS_OK, mRoot->PrefHasUserValue(name, &user)) << name;
    EXPECT_TRUE(user) << name;
  }
  EXPECT_EQ(8080, IntPref(mRoot, "own.port"));
}

TEST_F(FileTest, ReadUserPrefsReplacesUserValues) {
  ASSERT_EQ(NS_OK, mRoot->SetIntPref("r.dropped", 1));
  ASSERT_EQ(NS_OK, mRoot->SetIntPref("r.same", 5));
  // Written after the two values were set, so the file and the values in memory differ when the
  // read starts.
  WriteUserPrefs("user_pref(\"r.same\", 5);\nuser_pref(\"r.added\", 2);\n");
  ASSERT_EQ(NS_OK, mService->ReadUserPrefs(nullptr));
  // The read replaces and does not merge: "r.dropped" is missing from the file and disappears,
  // "r.same" stays once and "r.added" is new.
  EXPECT_EQ((std::vector<std::string>{"r.added", "r.same"}), ChildList(mRoot, "r."));
}

}  // namespace
