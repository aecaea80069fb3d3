// The machine's files as the platform gives them: an output file is written
// beside its name and moved over the old one only when it is committed; a
// device or a FIFO is written in place and never replaced; a file's own
// permissions hold; a name that holds a NUL names no file.
#include "core/platform.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <fstream>
#include <string>
#include <vector>

namespace kl {
namespace {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;

// The file calls are inherited from Platform unchanged, so the tests run its own code; a box is
// answered with its default button and cannot hold up a run.
class FilesOnly : public Platform {
 public:
  MsgAnswer ShowMessage(const MsgBoxRequest& r) override { return r.defaultButton; }
  void DoEvents() override {}
};

// Each test works in a new, empty folder, so comparing Leaves() with a full list also catches a
// temporary file left behind.
class PlatformFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp fills in the six X's in place, so it needs a writable string.
    std::string name = (fs::temp_directory_path() / "kl_platform_XXXXXX").string();
    ASSERT_NE(::mkdtemp(name.data()), nullptr);
    // Set only once the folder exists: a failed assertion leaves SetUp early, and TearDown then
    // gets an empty path, not the unfilled pattern.
    dir = name;
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }

  // Spec names a file for the Platform calls, Path names the same file for the system calls.
  Text Spec(const std::string& leaf) const { return FromLatin1((dir / leaf).string()); }
  std::string Path(const std::string& leaf) const { return (dir / leaf).string(); }
  void Put(const std::string& leaf, const std::string& bytes) const {
    // The temporary stream closes at the end of this statement, so the bytes can be read back at
    // once.
    std::ofstream(dir / leaf, std::ios::binary) << bytes;
  }
  std::string Get(const std::string& leaf) const {
    std::ifstream in(dir / leaf, std::ios::binary);
    std::string r;
    // The last, short read fails but still delivers bytes, so gcount decides: 5000 bytes come as
    // 4096, then 904, then 0 ends the loop. A missing file gives "".
    char buf[4096];
    while (in.read(buf, sizeof buf) || in.gcount() > 0) r.append(buf, static_cast<size_t>(in.gcount()));
    return r;
  }
  // What the folder holds, by name.
  Strings Leaves() const {
    Strings r;
    for (const auto& e : fs::directory_iterator(dir)) r.push_back(e.path().filename().string());
    // A directory is listed in no set order; sorting lets tests compare whole lists.
    std::sort(r.begin(), r.end());
    return r;
  }
  // The FIFO "fifo", made here, and the descriptor of a reader that never waits.
  int FifoWithReader() const {
    if (::mkfifo(Path("fifo").c_str(), 0644) != 0) return -1;
    // Without O_NONBLOCK this open would wait for a writer, which the test creates only afterwards
    // on the same thread. The caller closes the descriptor.
    return ::open(Path("fifo").c_str(), O_RDONLY | O_NONBLOCK);
  }
  static bool Put(OutputFile& f, const std::string& bytes) {
    return f.Write(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
  }

  FilesOnly files;
  fs::path dir;
};

TEST_F(PlatformFiles, ANewFileTakesItsNameOnlyWhenCommitted) {
  auto f = files.CreateWrite(Spec("out.prg"));
  ASSERT_TRUE(f);
  ASSERT_TRUE(Put(*f, "abc"));
  EXPECT_EQ(f->Tell(), 3);
  // Going back to 1 overwrites only the "b" and cuts nothing off: "abc" becomes "aXc".
  ASSERT_TRUE(f->Seek(1));
  ASSERT_TRUE(Put(*f, "X"));
  const Strings before = Leaves();
  ASSERT_EQ(before.size(), 1u);
  EXPECT_NE(before[0], "out.prg");  // written beside the name
  EXPECT_TRUE(f->Commit());
  EXPECT_EQ(Leaves(), Strings{"out.prg"});
  EXPECT_EQ(Get("out.prg"), "aXc");
}

TEST_F(PlatformFiles, AnOldFileStaysAsItWasUnlessTheNewOneIsCommitted) {
  for (bool commit : {false, true}) {
    SCOPED_TRACE(commit ? "committed" : "dropped");
    Put("out.prg", "GOOD");
    auto f = files.CreateWrite(Spec("out.prg"));
    ASSERT_TRUE(f);
    ASSERT_TRUE(Put(*f, "NEW!"));
    EXPECT_EQ(Get("out.prg"), "GOOD");
    if (commit) {
      EXPECT_TRUE(f->Commit());
    }
    // Dropping an uncommitted file must also remove what was written beside the name, so both
    // passes end with one leaf.
    f.reset();
    EXPECT_EQ(Leaves(), Strings{"out.prg"});
    EXPECT_EQ(Get("out.prg"), commit ? "NEW!" : "GOOD");
  }
}

TEST_F(PlatformFiles, AFolderIsNoOutputFile) {
  fs::create_directory(dir / "out.prg");
  EXPECT_FALSE(files.CreateWrite(Spec("out.prg")));
  EXPECT_FALSE(files.CreateWrite(Spec("missing/out.prg")));
  EXPECT_EQ(Leaves(), Strings{"out.prg"});
}

TEST_F(PlatformFiles, AFifoWithoutAReaderIsRefusedAtOnce) {
  ASSERT_EQ(::mkfifo(Path("fifo").c_str(), 0644), 0);
  // A plain open for writing waits for a reader, so a CreateWrite that blocked would hang here.
  EXPECT_FALSE(files.CreateWrite(Spec("fifo")));
  EXPECT_TRUE(fs::is_fifo(dir / "fifo"));
  EXPECT_EQ(Leaves(), Strings{"fifo"});
}

TEST_F(PlatformFiles, AFifoWithAReaderIsWrittenInPlace) {
  const int reader = FifoWithReader();
  ASSERT_GE(reader, 0);
  auto f = files.CreateWrite(Spec("fifo"));
  ASSERT_TRUE(f);
  ASSERT_TRUE(Put(*f, "abc"));
  EXPECT_TRUE(f->Commit());
  char got[8] = {};
  // The reader holds the FIFO made at the start; had Commit put another file under the name, these
  // bytes would not arrive here.
  EXPECT_EQ(::read(reader, got, sizeof got), 3);
  EXPECT_EQ(std::string(got, 3), "abc");
  ::close(reader);
  EXPECT_TRUE(fs::is_fifo(dir / "fifo"));
  EXPECT_EQ(Leaves(), Strings{"fifo"});
}

TEST_F(PlatformFiles, AReaderThatGoesAwayIsAFailedWriteNotTheEndOfTheProgram) {
  const int reader = FifoWithReader();
  ASSERT_GE(reader, 0);
  auto f = files.CreateWrite(Spec("fifo"));
  ASSERT_TRUE(f);
  ::close(reader);
  // The result is left open, since the failure need only show by Commit. Writing to a FIFO without
  // readers raises SIGPIPE, which by default ends the process, so reaching the next line is part
  // of the test.
  Put(*f, "abc");
  EXPECT_FALSE(f->Commit());
}

TEST_F(PlatformFiles, ADeviceIsWrittenInPlace) {
  // A node like /dev/null's, made here.
  if (::mknod(Path("null").c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0) GTEST_SKIP() << "mknod refused";
  // Making a node does not prove it can be opened: a file system mounted nodev refuses that. The
  // probe tells this apart from a refusal by CreateWrite.
  const int probe = ::open(Path("null").c_str(), O_WRONLY);
  if (probe < 0) GTEST_SKIP() << "the node cannot be opened here";
  ::close(probe);
  auto f = files.CreateWrite(Spec("null"));
  ASSERT_TRUE(f);
  ASSERT_TRUE(Put(*f, "abc"));
  EXPECT_EQ(f->Tell(), 3);
  EXPECT_TRUE(f->Commit());
  EXPECT_TRUE(fs::is_character_file(dir / "null"));
  EXPECT_EQ(Leaves(), Strings{"null"});
}

// Runs fn as a user without rights of its own (as "nobody" when the tests
// run as root); its result, or -1 when no such user can be taken.
int AsUnprivilegedUser(const std::function<int()>& fn) {
  if (::geteuid() != 0) return fn();
  // Giving up root cannot be undone, so it happens in a child and the test process keeps its
  // rights.
  const pid_t child = ::fork();
  if (child < 0) return -1;
  if (child == 0) {
    // The group goes first, as after setuid the process may no longer change it. 255 is kept for
    // this failure, so fn must return 0 to 254.
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(255);
    ::_exit(fn());
  }
  int status = 0;
  if (::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status) == 255 ? -1 : WEXITSTATUS(status);
}

TEST_F(PlatformFiles, AFileTheUserMayNotWriteIsRefusedThoughTheFolderIsWritable) {
  // mkdtemp opens the folder to its owner only; with 0777 the other user can create and rename
  // files here, so only the file's own mode can cause a refusal.
  ASSERT_EQ(::chmod(dir.c_str(), 0777), 0);
  Put("ro.prg", "OLD");
  Put("rw.prg", "OLD");
  ASSERT_EQ(::chmod(Path("ro.prg").c_str(), 0444), 0);
  ASSERT_EQ(::chmod(Path("rw.prg").c_str(), 0666), 0);
  // fn may run in a forked child, where failed expectations would not reach this process, so the
  // outcome travels as bits: 1 for refused, 2 for written, 3 when both hold.
  const int r = AsUnprivilegedUser([&] {
    int bits = 0;
    if (!files.CreateWrite(Spec("ro.prg"))) bits |= 1;
    auto f = files.CreateWrite(Spec("rw.prg"));
    if (f && Put(*f, "NEW") && f->Commit()) bits |= 2;
    return bits;
  });
  if (r < 0) GTEST_SKIP() << "no user without rights to run as";
  EXPECT_EQ(r & 1, 1) << "the read-only file was not refused";
  EXPECT_EQ(r & 2, 2) << "the writable file was not written";
  EXPECT_EQ(Get("ro.prg"), "OLD");
  EXPECT_EQ(fs::status(dir / "ro.prg").permissions() & fs::perms::all, fs::perms(0444));
  EXPECT_EQ(Get("rw.prg"), "NEW");
  // The extra parentheses keep the macro from splitting its arguments at the comma inside the
  // braces.
  EXPECT_EQ(Leaves(), (Strings{"ro.prg", "rw.prg"}));
}

TEST_F(PlatformFiles, ANameThatHoldsANulNamesNoFile) {
  Put("ma", " NOP\n");
  Text name = Spec("ma");
  // Added as a single character, since a C string ends at its first NUL. Cut there, the name would
  // be "ma", which exists, so a call that ignored the rest would succeed.
  name += u'\0';
  name += u"in.asm";
  EXPECT_FALSE(files.OpenRead(name));
  EXPECT_FALSE(files.CreateWrite(name));
  FileId id;
  EXPECT_FALSE(files.IdentifyFile(name, id));
  EXPECT_EQ(Get("ma"), " NOP\n");
  EXPECT_EQ(Leaves(), Strings{"ma"});
}

TEST_F(PlatformFiles, OneFileHasOneIdentityUnderEveryName) {
  Put("a.asm", " NOP\n");
  Put("d.asm", " NOP\n");
  fs::create_hard_link(dir / "a.asm", dir / "b.asm");
  fs::create_symlink(dir / "a.asm", dir / "c.asm");
  FileId a;
  ASSERT_TRUE(files.IdentifyFile(Spec("a.asm"), a));
  const std::string leaf = dir.filename().string();
  // A hard link, a symbolic link, and two paths that take a detour through "." and "..".
  for (const std::string& same : Strings{"b.asm", "c.asm", "./a.asm", "../" + leaf + "/a.asm"}) {
    FileId id;
    ASSERT_TRUE(files.IdentifyFile(Spec(same), id)) << same;
    EXPECT_EQ(id, a) << same;
  }
  FileId d;
  ASSERT_TRUE(files.IdentifyFile(Spec("d.asm"), d));
  // Both files hold the same bytes, so identity cannot come from the contents.
  EXPECT_FALSE(d == a);
  EXPECT_FALSE(files.IdentifyFile(Spec("missing.asm"), d));
}

}  // namespace
}  // namespace kl
