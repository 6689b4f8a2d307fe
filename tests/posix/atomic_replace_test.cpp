// Replacing a file through a synced temporary file beside it: the target ends with exactly the
// new bytes and the mode asked for, a failure at any step leaves the old target and nothing
// beside it, and the new file is on the disk before it takes the target's name. Run as the
// caller and unprivileged (root writes into any folder, so only the second run meets one it
// may not write).
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "atomic_replace.h"
#include "file_call_recorder.h"
#include "file_text.h"

namespace rfposix {
namespace {

using rftest::read_file;

void write_file(const std::string& path, const std::string& content, mode_t mode) {
    std::ofstream(path, std::ios::binary) << content;
    ::chmod(path.c_str(), mode);
}

mode_t mode_of(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 ? st.st_mode : 0;
}

// A private folder for one test (its real path, as /proc names open files), removed with what
// it holds.
class Folder {
  public:
    Folder() {
        std::string pattern = ::testing::TempDir() + "/rf_replace_XXXXXX";
        char real[PATH_MAX];
        if (::mkdtemp(&pattern[0]) != nullptr && ::realpath(pattern.c_str(), real) != nullptr) {
            path_ = real;
        }
    }
    ~Folder() {
        if (!path_.empty()) {
            ::chmod(path_.c_str(), 0700);
            std::error_code ignored;
            std::filesystem::remove_all(path_, ignored);
        }
    }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }
    const std::string& path() const { return path_; }
    std::set<std::string> names() const {
        std::set<std::string> out;
        for (const auto& entry : std::filesystem::directory_iterator(path_)) {
            out.insert(entry.path().filename().string());
        }
        return out;
    }

  private:
    std::string path_;
};

// The umask for one test, restored after it.
class Umask {
  public:
    explicit Umask(mode_t mask) : old_(::umask(mask)) {}
    ~Umask() { ::umask(old_); }

  private:
    mode_t old_;
};

std::string pattern_bytes(std::size_t size) {
    std::string out(size, '\0');
    for (std::size_t i = 0; i < size; ++i) {
        out[i] = static_cast<char>(i * 131 + i / 251);
    }
    return out;
}

TEST(AtomicReplace, RunsAsTheUserTheRunnerAskedFor) {
    if (std::getenv("RF_EXPECT_UNPRIVILEGED") != nullptr) {
        EXPECT_NE(::geteuid(), 0u) << "meant to run unprivileged";
    }
}

TEST(AtomicReplace, TheTargetHoldsExactlyTheNewBytes) {
    const struct {
        const char* name;
        bool old_present;
        std::string old_bytes, new_bytes;
    } cases[] = {
        {"no file before", false, "", "first contents"},
        {"a longer file before", true, std::string(5000, 'o'), "short"},
        {"nothing to write", true, "old", ""},
        {"every byte value", true, "old", pattern_bytes(256) + std::string("\0\r\n\xff", 4)},
        {"several megabytes", true, "old", pattern_bytes(3 << 20)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Folder dir;
        ASSERT_FALSE(dir.path().empty());
        const std::string target = dir / "card.bin";
        if (c.old_present) {
            write_file(target, c.old_bytes, 0600);
        }
        ReplaceFailure failure;
        ASSERT_TRUE(replace_file(target, c.new_bytes, owner_only(), &failure))
            << static_cast<int>(failure.step) << " " << failure.error;
        EXPECT_EQ(read_file(target), c.new_bytes);
        EXPECT_EQ(dir.names(), std::set<std::string>{"card.bin"}) << "no temporary file left";
    }
}

// Under a umask of 077, so a mode that went through the umask would show.
TEST(AtomicReplace, TheModeIsOwnerOnlyOrThatOfTheFileReplaced) {
    const Umask mask(0077);
    const struct {
        const char* name;
        mode_t old_mode;  // 0: no file before
        ReplaceOptions options;
        mode_t expected;
    } cases[] = {
        {"owner-only over a 0644 file", 0644, owner_only(), 0600},
        {"owner-only over a 0666 file", 0666, owner_only(), 0600},
        {"kept 0644, default 0600", 0644, keep_mode_or(0600), 0644},
        {"kept 0600, default 0644", 0600, keep_mode_or(0644), 0600},
        {"kept 0444", 0444, keep_mode_or(0644), 0444},
        {"kept, no file before: the default", 0, keep_mode_or(0640), 0640},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Folder dir;
        const std::string target = dir / "settings";
        if (c.old_mode != 0) {
            write_file(target, "old", c.old_mode);
            ASSERT_EQ(mode_of(target) & 07777, c.old_mode);
        }
        ASSERT_TRUE(replace_file(target, "new", c.options));
        EXPECT_EQ(mode_of(target) & 07777, c.expected);
        EXPECT_EQ(read_file(target), "new");
    }
}

// Each step made to fail in turn: the old file keeps its bytes and its mode, the temporary file
// is gone, and the caller learns the step and the error.
TEST(AtomicReplace, AFailedStepLeavesTheOldTargetAndNothingBesideIt) {
    enum class Fault { write, sync, rename, target_is_a_folder };
    const struct {
        const char* name;
        Fault fault;
        ReplaceStep step;
        int error;
    } cases[] = {
        {"write fails", Fault::write, ReplaceStep::write, ENOSPC},
        {"fsync fails", Fault::sync, ReplaceStep::sync, EIO},
        {"rename fails", Fault::rename, ReplaceStep::rename, EXDEV},
        {"the target is a folder", Fault::target_is_a_folder, ReplaceStep::rename, EISDIR},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Folder dir;
        const std::string target = dir / "card.bin";
        if (c.fault == Fault::target_is_a_folder) {
            ASSERT_EQ(::mkdir(target.c_str(), 0750), 0);
            write_file(target + "/inside", "old bytes", 0640);
        } else {
            write_file(target, "old bytes", 0640);
        }
        rftest::start_recording();
        switch (c.fault) {
            case Fault::write:
                rftest::fail_call("write", ENOSPC);
                break;
            case Fault::sync:
                rftest::fail_call("fsync", EIO);
                break;
            case Fault::rename:
                rftest::fail_call("rename", EXDEV);
                break;
            case Fault::target_is_a_folder:
                break;
        }
        FileReplacement file;
        const bool opened = file.open(target, keep_mode_or(0644));
        const bool done = opened && file.write(pattern_bytes(100)) && file.commit();
        rftest::stop_recording();
        ASSERT_TRUE(opened);
        EXPECT_FALSE(done);
        EXPECT_EQ(file.failure().step, c.step);
        EXPECT_EQ(file.failure().error, c.error);
        EXPECT_EQ(file.temp_path().rfind(target + ".", 0), 0u) << file.temp_path();
        EXPECT_EQ(dir.names(), std::set<std::string>{"card.bin"}) << "no temporary file left";
        const std::string kept = c.fault == Fault::target_is_a_folder ? target + "/inside" : target;
        EXPECT_EQ(read_file(kept), "old bytes");
        EXPECT_EQ(mode_of(kept) & 07777, 0640u);
        EXPECT_FALSE(file.commit()) << "nothing left to commit";
        EXPECT_EQ(file.failure().step, c.step) << "a later call keeps the first failure";
    }
}

TEST(AtomicReplace, AFolderThatCannotTakeTheFileFailsAtCreation) {
    Folder dir;
    ReplaceFailure failure;
    EXPECT_FALSE(replace_file(dir / "missing/card.bin", "new", owner_only(), &failure));
    EXPECT_EQ(failure.step, ReplaceStep::create);
    EXPECT_EQ(failure.error, ENOENT);
    EXPECT_TRUE(dir.names().empty());
    if (::geteuid() == 0) {
        return;  // root writes into any folder: the unprivileged run checks the rest
    }
    const std::string target = dir / "card.bin";
    write_file(target, "old bytes", 0600);
    ASSERT_EQ(::chmod(dir.path().c_str(), 0500), 0);
    EXPECT_FALSE(replace_file(target, "new", owner_only(), &failure));
    ASSERT_EQ(::chmod(dir.path().c_str(), 0700), 0);
    EXPECT_EQ(failure.step, ReplaceStep::create);
    EXPECT_EQ(failure.error, EACCES);
    EXPECT_EQ(read_file(target), "old bytes");
    EXPECT_EQ(dir.names(), std::set<std::string>{"card.bin"});
}

TEST(AtomicReplace, WritesCutShortOrInterruptedAreCarriedOn) {
    Folder dir;
    const std::string target = dir / "card.bin";
    const std::string bytes = pattern_bytes(1000);
    rftest::start_recording();
    rftest::chop_writes(7);
    const bool done = replace_file(target, bytes, owner_only());
    rftest::stop_recording();
    ASSERT_TRUE(done);
    EXPECT_EQ(read_file(target), bytes);
}

// Without the first fsync a crash soon after the rename can leave the target empty; without the
// last one the rename itself can be lost.
TEST(AtomicReplace, TheNewFileIsSyncedBeforeTheRenameAndTheFolderAfterIt) {
    Folder dir;
    const std::string target = dir / "settings.ini";
    write_file(target, "old", 0644);
    FileReplacement file;
    ASSERT_TRUE(file.open(target, keep_mode_or(0644)));
    const std::string temp = file.temp_path();
    rftest::start_recording();
    const bool done = file.write("new") && file.commit();
    const std::vector<std::string> calls = rftest::stop_recording();
    ASSERT_TRUE(done);
    EXPECT_EQ(calls, (std::vector<std::string>{"fsync " + temp, "rename " + temp + " " + target,
                                               "fsync " + dir.path()}));
    EXPECT_TRUE(file.folder_synced());
    EXPECT_EQ(read_file(target), "new");
}

// The rename has happened by then and cannot be taken back; the file itself is synced.
TEST(AtomicReplace, AFolderThatCannotBeSyncedStillHoldsTheNewFile) {
    Folder dir;
    const std::string target = dir / "card.bin";
    write_file(target, "old", 0600);
    rftest::start_recording();
    rftest::fail_call("fsync", EINVAL, 1);
    FileReplacement file;
    const bool done = file.open(target, owner_only()) && file.write("new") && file.commit();
    rftest::stop_recording();
    EXPECT_TRUE(done);
    EXPECT_FALSE(file.folder_synced());
    EXPECT_EQ(file.failure().step, ReplaceStep::none);
    EXPECT_EQ(read_file(target), "new");
    EXPECT_EQ(dir.names(), std::set<std::string>{"card.bin"});
}

// The object form, for a caller that creates the file early and writes it in pieces: the
// temporary file exists while it is pending, pieces join up, and giving up removes it.
TEST(AtomicReplace, APendingReplacementIsCommittedWholeOrLeavesNothing) {
    enum class End { commit, abort, destroy };
    const struct {
        const char* name;
        End end;
        const char* expected;
    } cases[] = {
        {"committed", End::commit, "first piece, second piece"},
        {"aborted", End::abort, "old"},
        {"dropped", End::destroy, "old"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Folder dir;
        const std::string target = dir / "card.mfd";
        write_file(target, "old", 0600);
        ReplaceOptions options = owner_only();
        options.temp_tag = ".rfsim-";
        {
            FileReplacement file;
            ASSERT_TRUE(file.open(target, options));
            EXPECT_EQ(file.temp_path().rfind(target + ".rfsim-", 0), 0u) << file.temp_path();
            EXPECT_EQ(file.temp_path().size(), target.size() + 7 + 6);
            EXPECT_TRUE(S_ISREG(mode_of(file.temp_path())));
            EXPECT_EQ(mode_of(file.temp_path()) & 07777, 0600u);
            ASSERT_TRUE(file.write("first piece, "));
            ASSERT_TRUE(file.write(std::string("second piece")));
            EXPECT_EQ(read_file(target), "old") << "the target waits for the commit";
            if (c.end == End::commit) {
                EXPECT_TRUE(file.commit());
            } else if (c.end == End::abort) {
                file.abort();
                EXPECT_FALSE(S_ISREG(mode_of(file.temp_path())));
            }
        }
        EXPECT_EQ(read_file(target), c.expected);
        EXPECT_EQ(dir.names(), std::set<std::string>{"card.mfd"});
    }
}

}  // namespace
}  // namespace rfposix
