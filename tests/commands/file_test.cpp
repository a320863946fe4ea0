// Export and import of macro documents.
#include "fixture.h"

#include "commands/macro/edit.h"

#include <chrono>
#include <csignal>
#include <functional>
#include <set>
#include <thread>
#include <sys/wait.h>
#include <sys/resource.h>
#include <sys/stat.h>

namespace vorn::test {
namespace {

using FileTest = CommandTest;

// The expected bytes of an export, and the raw material that the import tests alter.
std::string doc_text(const MacroFile& f) { return write_macro_file_json(f); }

// Each forbidden character becomes one "-", so "Report: Q1/Q2" keeps its length and its blanks.
// Letters outside ASCII and a trailing blank stay, and an empty name leaves just the extension.
TEST(ExportName, ReplacesTheNineCharacters) {
  EXPECT_EQ(export_file_name("Report: Q1/Q2"), "Report- Q1-Q2.vornmacro");
  EXPECT_EQ(export_file_name("a\\b*c?d\"e<f>g|h"), "a-b-c-d-e-f-g-h.vornmacro");
  EXPECT_EQ(export_file_name("Tiếng Việt "), "Tiếng Việt .vornmacro");
  EXPECT_EQ(export_file_name(""), ".vornmacro");
}

TEST_F(FileTest, ExportThenImportGivesANewEqualMacro) {
  auto body = sample_body("Round trip");
  body.mode = "window";
  body.win = Win{"gedit", "Gedit", 100, 200, 800, 600, 120};
  body.screen = {Mon{0, 0, 1920, 1080, 96, true}, Mon{1920, 0, 1280, 1024, 120, false}};
  const auto id = add_macro(body);
  // The source gets a hotkey so that the checks below can show that it stays behind: the exported
  // text is that of the body alone, and the imported macro has none.
  ASSERT_TRUE(call("macro_update", json{{"id", id}, {"patch", {{"hotkey", "Ctrl+Alt+K"}}}}).ok);
  const auto path = dir_ / "out.vornmacro";
  EXPECT_EQ(ok("macro_export", json{{"id", id}, {"path", path.string()}}), json(true));
  EXPECT_EQ(slurp(path), doc_text(body));

  auto imported = ok("macro_import", json{{"path", path.string()}});
  ASSERT_TRUE(imported.is_number_integer());
  const auto new_id = imported.get<std::int64_t>();
  EXPECT_NE(new_id, id);
  auto loaded = load_macro(new_id);
  ASSERT_TRUE(loaded.ok());
  EXPECT_EQ(loaded->body, body);
  EXPECT_EQ(loaded->hotkey, "");
  // An imported macro counts as new, whatever the source was: not reviewed, at revision 1 and
  // under another id.
  EXPECT_FALSE(loaded->reviewed);
  EXPECT_EQ(loaded->rev, 1);
  auto source = load_macro(id);
  ASSERT_TRUE(source.ok());
  EXPECT_EQ(source->hotkey, "Ctrl+Alt+K");
}

TEST_F(FileTest, ExportOfAMissingMacroIsGoneAndWritesNothing) {
  const auto path = dir_ / "none.vornmacro";
  EXPECT_EQ(fails("macro_export", json{{"id", 77}, {"path", path.string()}}), "gone");
  // The macro is looked up before the target is touched, so a failed lookup must not leave an
  // empty document.
  EXPECT_FALSE(std::filesystem::exists(path));
}

TEST_F(FileTest, ExportFailureKeepsTheExistingDocument) {
  const auto id = add_macro(sample_body());
  const auto path = dir_ / "kept.vornmacro";
  spit(path, "previous document");
  // Writes beyond 16 bytes fail (EFBIG), as a full disk would.
  struct sigaction ignore {
  }, old{};
  // Passing the size limit raises SIGXFSZ, which by default ends the process. With the signal
  // ignored, the write returns EFBIG and the export can report it.
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGXFSZ, &ignore, &old);
  rlimit before{};
  ::getrlimit(RLIMIT_FSIZE, &before);
  rlimit small = before;
  // Only the soft limit is lowered. The hard limit stays, so the process may raise the soft one
  // again without special rights.
  small.rlim_cur = 16;
  ::setrlimit(RLIMIT_FSIZE, &small);
  // Limit and signal are put back straight after this call, since the limit applies to the whole
  // process and would also hit other files written later in the run.
  Answer a = call("macro_export", json{{"id", id}, {"path", path.string()}});
  ::setrlimit(RLIMIT_FSIZE, &before);
  ::sigaction(SIGXFSZ, &old, nullptr);
  EXPECT_FALSE(a.ok);
  EXPECT_NE(a.body.find("(27)"), std::string::npos) << a.body;  // EFBIG
  // The new text must be complete before it takes the place of the old. A write straight into the
  // document would have destroyed it within the first 16 bytes.
  EXPECT_EQ(slurp(path), "previous document");
  // No temporary file is left behind.
  for (const auto& e : std::filesystem::directory_iterator(dir_))
    EXPECT_EQ(e.path().filename().string().find(".kept"), std::string::npos) << e.path();
}

TEST_F(FileTest, ExportIntoAMissingFolderAnswersTheSystemText) {
  const auto id = add_macro(sample_body());
  Answer a = call("macro_export", json{{"id", id}, {"path", (dir_ / "no" / "such.vornmacro").string()}});
  EXPECT_FALSE(a.ok);
  // The system's error number is part of the text: 2 is ENOENT, as the folder "no" does not exist.
  EXPECT_NE(a.body.find("(2)"), std::string::npos) << a.body;
}

TEST_F(FileTest, ExportReplacesAnExistingDocumentAndKeepsItsPermissions) {
  const auto id = add_macro(sample_body());
  const auto path = dir_ / "perm.vornmacro";
  spit(path, "old");
  ::chmod(path.c_str(), 0640);
  EXPECT_EQ(ok("macro_export", json{{"id", id}, {"path", path.string()}}), json(true));
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // The mask drops the file type bits. A replaced document is a new file, so the 0640 of the old
  // one has to be carried over on purpose.
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_EQ(slurp(path), doc_text(sample_body()));
}

TEST_F(FileTest, ExportFollowsALinkAndNeverReplacesWhatIsNoRegularFile) {
  const auto id = add_macro(sample_body());
  const auto real = dir_ / "real.vornmacro";
  const auto link = dir_ / "link.vornmacro";
  spit(real, "old");
  std::filesystem::create_symlink(real, link);
  EXPECT_EQ(ok("macro_export", json{{"id", id}, {"path", link.string()}}), json(true));
  // The export replaces the file that the link names. Replacing the path itself would turn the
  // link into a regular file and leave the real document old.
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_EQ(slurp(real), doc_text(sample_body()));

  const auto fifo = dir_ / "pipe";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // 22 is EINVAL. A FIFO must be neither replaced nor written to, and opening one for writing
  // could wait for a reader that never comes. The folder below is refused with 21, EISDIR.
  EXPECT_NE(fails("macro_export", json{{"id", id}, {"path", fifo.string()}}).find("(22)"), std::string::npos);
  EXPECT_TRUE(std::filesystem::is_fifo(fifo));
  EXPECT_NE(fails("macro_export", json{{"id", id}, {"path", dir_.string()}}).find("(21)"), std::string::npos);
}

TEST_F(FileTest, ExportOntoADanglingLinkCreatesTheFileItNamesAndALoopIsAnError) {
  const auto id = add_macro(sample_body());
  // A relative link, through a second link, to a file that does not exist yet.
  std::filesystem::create_directory(dir_ / "sub");
  const auto first = dir_ / "first.vornmacro";
  // A relative link is resolved against the folder it lies in, not against the current one. The
  // first leads to sub/second.vornmacro, and from there "missing.vornmacro" means
  // sub/missing.vornmacro, which is where the export has to create the file.
  std::filesystem::create_symlink("sub/second.vornmacro", first);
  std::filesystem::create_symlink("missing.vornmacro", dir_ / "sub" / "second.vornmacro");
  EXPECT_EQ(ok("macro_export", json{{"id", id}, {"path", first.string()}}), json(true));
  EXPECT_TRUE(std::filesystem::is_symlink(first));
  EXPECT_TRUE(std::filesystem::is_symlink(dir_ / "sub" / "second.vornmacro"));
  EXPECT_EQ(slurp(dir_ / "sub" / "missing.vornmacro"), doc_text(sample_body()));
  // Again, now that the file exists: it is replaced, the links stay.
  spit(dir_ / "sub" / "missing.vornmacro", "old");
  EXPECT_EQ(ok("macro_export", json{{"id", id}, {"path", first.string()}}), json(true));
  EXPECT_TRUE(std::filesystem::is_symlink(first));
  EXPECT_EQ(slurp(dir_ / "sub" / "missing.vornmacro"), doc_text(sample_body()));

  // A loop of two links, and a link to itself.
  const auto a = dir_ / "a.vornmacro", b = dir_ / "b.vornmacro", self = dir_ / "self.vornmacro";
  // a names b and b names a, so following the links never reaches a file.
  std::filesystem::create_symlink(b, a);
  std::filesystem::create_symlink(a, b);
  std::filesystem::create_symlink(self, self);
  for (const auto& p : {a, self}) {
    // 40 is ELOOP on Linux. The links must survive the refusal.
    EXPECT_NE(fails("macro_export", json{{"id", id}, {"path", p.string()}}).find("(40)"), std::string::npos) << p;
    EXPECT_TRUE(std::filesystem::is_symlink(p));
  }
  // Nothing else appeared.
  std::set<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir_)) names.insert(e.path().filename().string());
  for (const auto& n : names) EXPECT_EQ(n.find(".tmp-"), std::string::npos) << n;
}

// Names in `dir` other than those given.
std::vector<std::string> other_entries(const std::filesystem::path& dir, const std::set<std::string>& known) {
  // The order of a directory listing is unspecified, so callers compare the whole result only when
  // they expect no name or a single one.
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(dir))
    if (!known.count(e.path().filename().string())) out.push_back(e.path().filename().string());
  return out;
}

// Starts an export of `text` to `target` in a child process and kills it (SIGKILL) as soon as
// `writing` says it is at work; gives false when the child finished before.
bool kill_export_midway(const std::filesystem::path& target, const std::string& text,
                        const std::function<bool(pid_t)>& writing) {
  const pid_t pid = ::fork();
  // The child calls the writer directly, without the command layer, and leaves through _exit so
  // that the test framework's cleanup does not run a second time in the copy of the process.
  if (pid == 0) {
    (void)write_file_replacing(target.string(), text);
    ::_exit(0);
  }
  bool killed = false;
  // At least 20000 * 100 microseconds, about two seconds, are spent waiting for the export to be
  // caught at work.
  for (int i = 0; i < 20000; ++i) {
    int st = 0;
    // This call also reaps a child that has finished. Its pid may be reused from then on, so the
    // function returns without sending it a signal.
    if (::waitpid(pid, &st, WNOHANG) == pid) return false;
    if (writing(pid)) {
      ::kill(pid, SIGKILL);
      killed = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
  // The child was never seen writing. It is killed all the same, since otherwise the waitpid below
  // could block for as long as it runs.
  if (!killed) ::kill(pid, SIGKILL);
  int st = 0;
  ::waitpid(pid, &st, 0);
  return killed;
}

// Whether the process has a file open in `dir` that has no name (an O_TMPFILE file).
bool holds_unnamed_file_in(pid_t pid, const std::filesystem::path& dir) {
  // The process may end while its entries are being read, so errors are taken as "no such file"
  // here and for each link below.
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
    std::error_code ec2;
    const std::string to = std::filesystem::read_symlink(e.path(), ec2).string();
    // Linux shows a file opened with O_TMPFILE as a link to "<dir>/#<number> (deleted)". Both ends
    // are checked, so a named file or one in another folder does not match.
    if (!ec2 && to.rfind(dir.string() + "/#", 0) == 0 && to.find("(deleted)") != std::string::npos) return true;
  }
  return false;
}

TEST_F(FileTest, AKilledExportLeavesNoTemporaryFileBehind) {
  const auto out = dir_ / "out";
  std::filesystem::create_directory(out);
  const auto target = out / "doc.vornmacro";
  spit(target, "old");
  // 24 MiB, large enough that the export takes a while and the polling has a chance to catch it in
  // the middle.
  const std::string big(24u << 20, 'x');
  const std::set<std::string> known = {"doc.vornmacro"};
  auto check_target = [&] {
    const auto text = slurp(target);
    // A kill may fall just before or just after the replacement, so both the old text and the full
    // new size are right. Any other size would be a half-written document.
    EXPECT_TRUE(text == "old" || text.size() == big.size()) << text.size();
  };

  // Killed while it writes its unnamed file: nothing to see in the folder.
  int killed = 0;
  // A kill depends on timing, and the child may finish first. Three tries are made and one hit is
  // enough, but the folder is checked after each of them.
  for (int i = 0; i < 3; ++i) {
    if (kill_export_midway(target, big, [&](pid_t pid) { return holds_unnamed_file_in(pid, out); })) ++killed;
    EXPECT_EQ(other_entries(out, known), std::vector<std::string>{});
    check_target();
  }
  EXPECT_GT(killed, 0);

  // Without unnamed files a kill leaves the named temporary file; the next export into the folder
  // removes it (and keeps a temporary file of a process that still runs).
  testing::set_export_unnamed_temp(false);
  // This child does nothing but stay alive. Its pid goes into the name of a temporary file, which
  // makes that file belong to a running process.
  const pid_t child = ::fork();
  if (child == 0) {
    ::pause();
    ::_exit(0);
  }
  const auto alive = out / (".other.vornmacro.tmp-" + std::to_string(child) + "-0");
  spit(alive, "in progress");
  killed = 0;
  for (int i = 0; i < 3; ++i)
    if (kill_export_midway(target, big, [&](pid_t) {
          // With named temporary files the folder itself shows that the export is at work, so the
          // pid is not needed.
          for (const auto& n : other_entries(out, known))
            if (n.rfind(".doc.vornmacro.tmp-", 0) == 0) return true;
          return false;
        }))
      ++killed;
  EXPECT_GT(killed, 0);
  std::size_t left = 0;
  // The comparison gives 0 or 1, so the sum counts the temporary files of the killed exports and
  // leaves out the one that belongs to the living child.
  for (const auto& n : other_entries(out, known)) left += n.rfind(".doc.vornmacro.tmp-", 0) == 0;
  EXPECT_GT(left, 0u) << "the kills left nothing to remove";
  const auto id = add_macro(sample_body());
  // Runs with unnamed files still switched off. This export has to clear the leftovers of the
  // killed processes as well as write its own document.
  EXPECT_EQ(ok("macro_export", json{{"id", id}, {"path", target.string()}}), json(true));
  testing::set_export_unnamed_temp(true);
  EXPECT_EQ(slurp(target), doc_text(sample_body()));
  // Exactly one extra name may remain: the temporary file whose pid still runs. Removing it would
  // break an export in progress.
  EXPECT_EQ(other_entries(out, known), std::vector<std::string>{alive.filename().string()});
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
}

// Import: every refusal stores nothing.
TEST_F(FileTest, ImportLimitsInOrder) {
  auto with = [](auto change) {
    auto body = sample_body();
    change(body);
    return doc_text(body);
  };
  auto replace = [](std::string text, const std::string& from, const std::string& to) {
    // Only the first occurrence is changed. The check shows a pattern that no longer fits the
    // writer's output, which would otherwise make the case meaningless.
    auto at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return text.replace(at, from.size(), to);
  };
  const std::string good = doc_text(sample_body());
  struct Case {
    std::string text;
    const char* code;
  };
  // Rows with two faults fix the order of the checks. A wrong format wins over missing steps,
  // while missing steps and a bad step both win over a speed of 99. The order is therefore format,
  // empty, steps, then the remaining settings.
  const Case cases[] = {
      {replace(good, "\"v\":1", "\"v\":2"), "bad_file"},
      {replace(good, "\"vornmacro\"", "\"VORNMACRO\""), "bad_file"},
      {replace(good, "{\"format\"", "{\"hotkey\":\"\",\"format\""), "bad_file"},
      {replace(good, "\"speed\":1.5", "\"speed\":0.25"), "bad_file"},
      {replace(good, "\"speed\":1.5", "\"speed\":10.5"), "bad_file"},
      {with([](MacroFile& f) {
         f.steps.clear();
         f.speed = 99;
         f.reps = 999999;
         f.screen.clear();
       }),
       "empty"},
      {replace(with([](MacroFile& f) { f.steps.clear(); }), "\"vornmacro\"", "\"other\""), "bad_file"},
      {with([](MacroFile& f) { f.reps = 100001; }), "bad_file"},
      {with([](MacroFile& f) { f.gap = 3600001; }), "bad_file"},
      {with([](MacroFile& f) { f.mode = "Window"; }), "bad_file"},
      {with([](MacroFile& f) { f.screen.clear(); }), "bad_file"},
      {with([](MacroFile& f) {
         f.screen.assign(17, Mon{0, 0, 800, 600, 96, false});
       }),
       "bad_file"},
      {with([](MacroFile& f) { f.screen[0].dpi = 47; }), "bad_file"},
      {with([](MacroFile& f) { f.mode = "window"; }), "bad_file"},
      {with([](MacroFile& f) { f.win = Win{"C:\\x\\gedit.exe", "G", 0, 0, 10, 10, 96}; }), "bad_file"},
      {with([](MacroFile& f) { f.win = Win{"   ", "G", 0, 0, 10, 10, 96}; }), "bad_file"},
      {with([](MacroFile& f) { f.win = Win{"gedit", "G", 0, 0, 0, 10, 96}; }), "bad_file"},
      {with([](MacroFile& f) { f.win = Win{std::string(261, 'e'), "G", 0, 0, 10, 10, 96}; }), "bad_file"},
      {with([](MacroFile& f) {
         f.steps.push_back(Step{0, Act::Wait{3600001}});
       }),
       "bad_time"},
      {with([](MacroFile& f) {
         f.steps.push_back(Step{0, Act::Text{""}});
         f.speed = 99;
       }),
       "bad_text"},
      {with([](MacroFile& f) {
         f.steps.assign(20001, Step{0, Act::Wait{1}});
       }),
       "too_many"},
      {"{\"format\":\"vornmacro\"", "bad_file"},
      {"", "bad_file"},
      {"\xFF\xFE", "bad_file"},
      {good + "x", "bad_file"},
  };
  int k = 0;
  for (const auto& c : cases) {
    // Each case has a file of its own, so no text is left over from the row before.
    const auto path = dir_ / ("case" + std::to_string(k++) + ".vornmacro");
    spit(path, c.text);
    EXPECT_EQ(fails("macro_import", json{{"path", path.string()}}), c.code) << c.text.substr(0, 300);
  }
  // Looked at once after all refusals: a single stored macro would show up in the list.
  EXPECT_EQ(ok("macro_overview")["list"], json::array());
}

TEST_F(FileTest, ImportAcceptsEveryLimitItselfAndRefusesOnePast) {
  // The changes are plain function pointers, which works because none of the lambdas captures
  // anything.
  struct Case {
    const char* what;
    void (*change)(MacroFile&);
    bool accepted;
  };
  // Each row moves one part of a valid body to its limit or just past it. Positions run from
  // -100000 to 100000, sizes from 1 to 100000 and dpi from 48 to 960. The exe name is limited in
  // characters: 260 letters of two bytes are 520 bytes and still pass.
  const Case cases[] = {
      {"speed 0", [](MacroFile& f) { f.speed = 0; }, true},
      {"speed 10", [](MacroFile& f) { f.speed = 10; }, true},
      {"speed 0.5", [](MacroFile& f) { f.speed = 0.5; }, true},
      {"speed 0.49", [](MacroFile& f) { f.speed = 0.49; }, false},
      {"reps 100000", [](MacroFile& f) { f.reps = 100000; }, true},
      {"gap 3600000", [](MacroFile& f) { f.gap = 3600000; }, true},
      {"16 monitors, none main",
       [](MacroFile& f) {
         f.screen.assign(16, Mon{0, 0, 800, 600, 96, false});
       },
       true},
      {"monitor at the corners",
       [](MacroFile& f) {
         f.screen = {Mon{-100000, 100000, 100000, 1, 48, true}};
       },
       true},
      {"monitor dpi 960", [](MacroFile& f) { f.screen[0].dpi = 960; }, true},
      {"monitor dpi 961", [](MacroFile& f) { f.screen[0].dpi = 961; }, false},
      {"monitor x -100001", [](MacroFile& f) { f.screen[0].x = -100001; }, false},
      {"monitor w 100001", [](MacroFile& f) { f.screen[0].w = 100001; }, false},
      {"monitor h 0", [](MacroFile& f) { f.screen[0].h = 0; }, false},
      {"window at its limits",
       [](MacroFile& f) { f.win = Win{std::string(260, 'e'), std::string(256, 'c'), -100000, 100000, 1, 100000, 960}; },
       true},
      {"window exe of 260 letters outside ASCII",
       [](MacroFile& f) {
         std::string exe;
         for (int i = 0; i < 260; ++i) exe += "\xC3\xA9";
         f.win = Win{exe, "G", 0, 0, 10, 10, 96};
       },
       true},
      {"window cls 257", [](MacroFile& f) { f.win = Win{"gedit", std::string(257, 'c'), 0, 0, 10, 10, 96}; }, false},
      {"window y 100001", [](MacroFile& f) { f.win = Win{"gedit", "G", 0, 100001, 10, 10, 96}; }, false},
      {"window dpi 47", [](MacroFile& f) { f.win = Win{"gedit", "G", 0, 0, 10, 10, 47}; }, false},
      {"window exe with a slash", [](MacroFile& f) { f.win = Win{"bin/gedit", "G", 0, 0, 10, 10, 96}; }, false},
      {"20000 steps",
       [](MacroFile& f) {
         f.steps.assign(20000, Step{0, Act::Wait{1}});
       },
       true},
  };
  int k = 0;
  for (const auto& c : cases) {
    auto body = sample_body();
    c.change(body);
    const auto path = dir_ / ("limit" + std::to_string(k++) + ".vornmacro");
    spit(path, doc_text(body));
    Answer a = call("macro_import", json{{"path", path.string()}});
    ASSERT_TRUE(a.answered) << c.what;
    // Refusals past a limit share the code "bad_file", so the row's label in the message is what
    // tells them apart.
    if (!c.accepted) {
      EXPECT_FALSE(a.ok) << c.what;
      EXPECT_EQ(a.body, "bad_file") << c.what;
      continue;
    }
    ASSERT_TRUE(a.ok) << c.what << ": " << a.body;
    auto stored = load_macro(a.value().get<std::int64_t>());
    ASSERT_TRUE(stored.ok()) << c.what;
    // Values at a limit must come back exactly, neither clamped nor rounded.
    EXPECT_EQ(stored->body, body) << c.what;  // stored as read
  }
}

TEST_F(FileTest, APathHoldingANulNamesNoOtherFile) {
  const auto id = add_macro(sample_body());
  const auto cut = dir_ / "cut";
  // The NUL is added as a string of length one, because inside a plain literal it would end the
  // text. A C call that is given this path sees only "cut".
  const std::string named = cut.string() + std::string(1, '\0') + ".vornmacro";
  Answer a = call("macro_export", json{{"id", id}, {"path", named}});
  EXPECT_FALSE(a.ok) << a.body;
  EXPECT_NE(a.body.find("(22)"), std::string::npos) << a.body;  // EINVAL
  // Had the path been cut at the NUL, the export would have created this file.
  EXPECT_FALSE(std::filesystem::exists(cut));

  // The shortened name now holds a valid document. An import that stopped at the NUL would
  // succeed, so "bad_file" shows that the full path is what counts.
  spit(cut, doc_text(sample_body()));
  EXPECT_EQ(fails("macro_import", json{{"path", named}}), "bad_file");
}

// Import is more lenient here than macro_update: a name, colour or icon that it cannot use is
// replaced, not refused. The blank name becomes "Macro", and the icon "Mouse", which an update
// answers with "bad", is stored as "mouse".
TEST_F(FileTest, ImportReplacesNameColourAndIcon) {
  auto body = sample_body(" \x01\x02 ");
  body.color = "c-purple";
  body.icon = "Mouse";
  body.win = Win{"gedit", "Gedit", 0, 0, 10, 10, 96};  // kept in screen mode
  const auto path = dir_ / "r.vornmacro";
  spit(path, "\xEF\xBB\xBF" + doc_text(body));  // a byte-order mark first
  auto id = ok("macro_import", json{{"path", path.string()}});
  auto meta = load_macro_meta(id.get<std::int64_t>());
  ASSERT_TRUE(meta.ok());
  EXPECT_EQ(meta.value()["name"], "Macro");
  EXPECT_EQ(meta.value()["color"], "c-amber");
  EXPECT_EQ(meta.value()["icon"], "mouse");
  // The window is kept even though the macro is in screen mode, so a later switch to window mode
  // has one to use.
  EXPECT_EQ(meta.value()["exe"], "gedit");
  EXPECT_EQ(meta.value()["reviewed"], false);
}

TEST_F(FileTest, ImportSizeLimit) {
  std::string text = doc_text(sample_body());
  const auto exact = dir_ / "exact.vornmacro";
  // Blanks after the document are valid JSON, so the padding changes nothing but the size:
  // text.size() + (kMaxImportBytes - text.size()) is exactly the limit. The second file has one
  // byte more.
  spit(exact, text + std::string(kMaxImportBytes - text.size(), ' '));
  ASSERT_EQ(std::filesystem::file_size(exact), kMaxImportBytes);
  EXPECT_TRUE(call("macro_import", json{{"path", exact.string()}}).ok);
  const auto over = dir_ / "over.vornmacro";
  spit(over, text + std::string(kMaxImportBytes - text.size() + 1, ' '));
  EXPECT_EQ(fails("macro_import", json{{"path", over.string()}}), "too_big");
}

TEST_F(FileTest, ImportRefusesWhatIsNoRegularFileWithoutWaiting) {
  const auto fifo = dir_ / "pipe.vornmacro";
  // Nothing ever writes to this FIFO, and a plain open for reading would wait for a writer.
  // /dev/zero in the list below would never reach an end, so the file type has to be settled
  // before reading.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // A FIFO without a writer, a directory, a device that never ends, a missing file.
  for (const std::string& path : {fifo.string(), dir_.string(), std::string("/dev/zero"), (dir_ / "missing").string()})
    EXPECT_EQ(fails("macro_import", json{{"path", path}}), "bad_file") << path;
}

TEST(ReadImportFile, ReadsARegularFileWhoseSizeIsUnknown) {
  // A file that grows after its size was read is refused from what is read: /proc files report
  // size 0 and are regular, so the reader must not trust the size.
  auto r = read_import_file("/proc/self/status");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_FALSE(r.value().empty());
}

}  // namespace
}  // namespace vorn::test
