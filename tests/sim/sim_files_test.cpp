// The simulator's files on disk: the saved card image and the control socket's path. Run as the
// caller and as an unprivileged user (root is not held back by permissions or by the sticky
// folder's link protection, so only the second run shows what a user meets).
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <string>

#include "card_image.h"
#include "control_server.h"
#include "file_text.h"
#include "image.h"

namespace rfsim {
namespace {

using rftest::read_file;

void write_file(const std::string& path, const std::string& content) {
    std::ofstream(path, std::ios::binary) << content;
}

// A private folder for one test, removed with what it holds.
class Folder {
  public:
    Folder() {
        std::string pattern = ::testing::TempDir() + "/rfsim_files_XXXXXX";
        if (::mkdtemp(&pattern[0]) != nullptr) {
            path_ = pattern;
        }
    }
    ~Folder() {
        if (!path_.empty()) {
            ::chmod(path_.c_str(), 0700);
            const std::string command = "rm -rf '" + path_ + "'";
            (void)std::system(command.c_str());
        }
    }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }
    const std::string& path() const { return path_; }
    std::set<std::string> names() const {
        std::set<std::string> out;
        const std::string command = "ls -A '" + path_ + "'";
        FILE* p = ::popen(command.c_str(), "r");
        char line[512];
        while (p != nullptr && std::fgets(line, sizeof line, p) != nullptr) {
            std::string name(line);
            name.erase(name.find_last_not_of('\n') + 1);
            out.insert(name);
        }
        if (p != nullptr) {
            ::pclose(p);
        }
        return out;
    }

  private:
    std::string path_;
};

Image sample_image() {
    Image image(static_cast<std::size_t>(skerrick_tool::kImageSize));
    for (std::size_t i = 0; i < image.size(); ++i) {
        image[i] = static_cast<std::uint8_t>(i * 31 + 7);
    }
    return image;
}

std::string as_text(const Image& image) {
    return std::string(reinterpret_cast<const char*>(image.data()), image.size());
}

mode_t mode_of(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 ? st.st_mode : 0;
}

// The forms the command writes, by extension; an extension of no form is the raw dump.
TEST(SimFiles, LoadsEveryImageFormOfTheCommand) {
    Folder folder;
    const Image image = sample_image();
    skerrick_tool::CardImage card;
    for (int b = 0; b < skerrick_tool::kBlockCount; ++b) {
        std::copy(image.begin() + b * kBlockSize, image.begin() + (b + 1) * kBlockSize,
                  card.blocks[b].begin());
    }
    // A hand-written eml line by line, beside the command's encoder.
    std::string eml;
    for (int b = 0; b < skerrick_tool::kBlockCount; ++b) {
        std::string line;
        for (int i = 0; i < kBlockSize; ++i) {
            char pair[3];
            std::snprintf(pair, sizeof pair, "%02x", image[b * kBlockSize + i]);
            line += pair;
        }
        eml += line + "\n";
    }
    using skerrick_tool::ImageFormat;
    const struct {
        const char* name;
        std::string content;
    } cases[] = {
        {"card.mfd", as_text(image)},
        {"card.bin", as_text(image)},
        {"card.dump", as_text(image)},
        {"hand.eml", eml},
        {"card.EML", skerrick_tool::encode_image(ImageFormat::eml, card)},
        {"card.json", skerrick_tool::encode_image(ImageFormat::json, card)},
        {"card.mct", skerrick_tool::encode_image(ImageFormat::mct, card)},
        {"card.pm3.json", skerrick_tool::encode_image(ImageFormat::proxmark, card)},
    };
    for (const auto& c : cases) {
        const std::string path = folder / c.name;
        write_file(path, c.content);
        Image loaded{};
        std::string error;
        ASSERT_TRUE(load_image(path, loaded, error)) << c.name << ": " << error;
        EXPECT_EQ(as_text(loaded), as_text(image)) << c.name;
    }
}

TEST(SimFiles, RefusesATextImageThatDoesNotParseOrLeavesBytesUnknown) {
    Folder folder;
    skerrick_tool::CardImage partial;
    partial.unknown.set(5 * kBlockSize + 3);
    const std::string long_eml(2u << 20, '0');
    std::string bad_eml;
    for (int b = 0; b < skerrick_tool::kBlockCount; ++b) {
        bad_eml += std::string(2 * kBlockSize, b == 9 ? 'x' : 'A') + "\n";
    }
    const struct {
        const char* name;
        std::string content;
        const char* says;
    } cases[] = {
        {"short.eml", std::string(32, 'A') + "\n", "64"},
        {"bad.eml", bad_eml, "line 10"},
        {"partial.json", skerrick_tool::encode_image(skerrick_tool::ImageFormat::json, partial),
         "unknown"},
        {"long.eml", long_eml, "too long"},
        {"not.json", "{", ""},
    };
    for (const auto& c : cases) {
        const std::string path = folder / c.name;
        write_file(path, c.content);
        Image loaded = sample_image();
        std::string error;
        EXPECT_FALSE(load_image(path, loaded, error)) << c.name;
        EXPECT_EQ(error.rfind(path + ": ", 0), 0u) << c.name << ": " << error;
        EXPECT_NE(error.find(c.says), std::string::npos) << c.name << ": " << error;
        EXPECT_EQ(as_text(loaded), as_text(sample_image()))
            << c.name << " left the image as it was";
    }
}

TEST(SimFiles, RunsAsTheUserTheRunnerAskedFor) {
    if (std::getenv("RF_EXPECT_UNPRIVILEGED") != nullptr) {
        EXPECT_NE(::geteuid(), 0u) << "meant to run unprivileged";
    }
}

// The name the save used to write through: a link planted there led the image into its target.
TEST(SimFiles, SaveNeverFollowsALinkPlantedBesideTheImage) {
    Folder dir;
    ASSERT_FALSE(dir.path().empty());
    const std::string image = dir / "card.mfd", victim = dir / "victim";
    write_file(victim, "someone else's file");
    ASSERT_EQ(::symlink(victim.c_str(), (image + ".rfsim-tmp").c_str()), 0);
    std::string error;
    ASSERT_TRUE(save_image(image, sample_image(), error)) << error;
    EXPECT_EQ(read_file(victim), "someone else's file");
    EXPECT_TRUE(S_ISLNK(mode_of(image + ".rfsim-tmp")));
    EXPECT_EQ(read_file(image), as_text(sample_image()));
    EXPECT_EQ(dir.names(), (std::set<std::string>{"card.mfd", "card.mfd.rfsim-tmp", "victim"}))
        << "no temporary file left";
}

// A link at the image's own path is replaced by the image; the file it named stays as it was.
TEST(SimFiles, SaveReplacesALinkAtTheImagePathNotItsTarget) {
    Folder dir;
    const std::string image = dir / "card.mfd", victim = dir / "victim";
    write_file(victim, "kept");
    ASSERT_EQ(::symlink(victim.c_str(), image.c_str()), 0);
    std::string error;
    ASSERT_TRUE(save_image(image, sample_image(), error)) << error;
    EXPECT_TRUE(S_ISREG(mode_of(image)));
    EXPECT_EQ(read_file(victim), "kept");
}

// The image holds the sector keys: the owner's only, whatever the old file's mode or the umask.
TEST(SimFiles, SavedImageIsReadableByItsOwnerOnly) {
    Folder dir;
    const std::string image = dir / "card.mfd";
    write_file(image, "old");
    ASSERT_EQ(::chmod(image.c_str(), 0666), 0);
    const mode_t old_mask = ::umask(0);
    std::string error;
    const bool saved = save_image(image, sample_image(), error);
    ::umask(old_mask);
    ASSERT_TRUE(saved) << error;
    EXPECT_EQ(mode_of(image) & 07777, 0600u);
    EXPECT_EQ(read_file(image), as_text(sample_image()));
}

// A save that cannot be made leaves the old image whole and nothing beside it.
TEST(SimFiles, AFailedSaveLeavesTheOldImageWhole) {
    Folder dir;
    std::string error;
    EXPECT_FALSE(save_image(dir / "missing/card.mfd", sample_image(), error));
    EXPECT_NE(error.find("missing/card.mfd: cannot create a file beside it"), std::string::npos)
        << error;
    if (::geteuid() == 0) {
        return;  // root writes into any folder: the unprivileged run checks the rest
    }
    const std::string image = dir / "card.mfd";
    write_file(image, "old image");
    ASSERT_EQ(::chmod(dir.path().c_str(), 0500), 0);
    EXPECT_FALSE(save_image(image, sample_image(), error));
    ASSERT_EQ(::chmod(dir.path().c_str(), 0700), 0);
    EXPECT_EQ(read_file(image), "old image");
    EXPECT_EQ(dir.names(), std::set<std::string>{"card.mfd"});
}

sockaddr_un address_of(const std::string& path) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    return addr;
}

// A socket bound and then closed without removing it, as a simulator that was killed leaves it.
void leave_stale_socket(const std::string& path) {
    sockaddr_un addr = address_of(path);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ::close(fd);
}

TEST(SimFiles, ControlPathTakesOnlyAFreePathOrAStaleSocket) {
    Folder dir;
    const std::string file = dir / "file", folder = dir / "folder", link = dir / "link",
                      stale = dir / "stale", free_path = dir / "free";
    write_file(file, "regular file");
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    ASSERT_EQ(::symlink(file.c_str(), link.c_str()), 0);
    leave_stale_socket(stale);

    struct Case {
        const std::string& path;
        const char* message;  // empty when the path is taken
    };
    const Case kCases[] = {
        {file, "something other than a socket is there"},
        {folder, "something other than a socket is there"},
        {link, "something other than a socket is there"},
        {stale, ""},
        {free_path, ""},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.path);
        std::string error;
        ControlPath made;
        UniqueFd fd = listen_control(c.path, error, &made);
        if (*c.message != '\0') {
            EXPECT_FALSE(fd);
            EXPECT_NE(error.find(c.path + ": " + c.message), std::string::npos) << error;
            continue;
        }
        ASSERT_TRUE(fd) << error;
        EXPECT_TRUE(S_ISSOCK(mode_of(c.path)));
        remove_control(c.path, made);
        EXPECT_EQ(mode_of(c.path), 0u) << "removed at the end";
    }
    EXPECT_EQ(read_file(file), "regular file");
    EXPECT_TRUE(S_ISDIR(mode_of(folder)));
    EXPECT_TRUE(S_ISLNK(mode_of(link)));
}

// A second simulator on the path of a running one is refused and the first keeps its socket.
TEST(SimFiles, ControlPathInUseIsRefusedAndKept) {
    Folder dir;
    const std::string path = dir / "control";
    std::string error;
    ControlPath first_made;
    UniqueFd first = listen_control(path, error, &first_made);
    ASSERT_TRUE(first) << error;
    UniqueFd second = listen_control(path, error);
    EXPECT_FALSE(second);
    EXPECT_NE(error.find("a running program listens on this socket"), std::string::npos) << error;
    const int client = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr = address_of(path);
    EXPECT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0)
        << "the first still listens";
    ::close(client);
}

// The control socket loads, dumps and saves files with the simulator's rights: the owner's only,
// whatever the umask.
TEST(SimFiles, ControlSocketIsTheOwnersOnlyWhateverTheUmask) {
    for (const mode_t mask : {mode_t{0}, mode_t{022}}) {
        SCOPED_TRACE(mask);
        Folder dir;
        const std::string path = dir / "control";
        std::string error;
        const mode_t old_mask = ::umask(mask);
        UniqueFd fd = listen_control(path, error);
        ::umask(old_mask);
        ASSERT_TRUE(fd) << error;
        EXPECT_TRUE(S_ISSOCK(mode_of(path)));
        EXPECT_EQ(mode_of(path) & 07777, 0600u);
        EXPECT_EQ(::umask(old_mask), old_mask) << "the umask is given back";
    }
}

// At the end only the socket it made is removed: a file put in its place since stays.
TEST(SimFiles, ControlRemovalLeavesWhatReplacedTheSocket) {
    Folder dir;
    const std::string path = dir / "control";
    std::string error;
    ControlPath made;
    UniqueFd fd = listen_control(path, error, &made);
    ASSERT_TRUE(fd) << error;
    ASSERT_EQ(::unlink(path.c_str()), 0);
    write_file(path, "new owner");
    remove_control(path, made);
    EXPECT_EQ(read_file(path), "new owner");
}

}  // namespace
}  // namespace rfsim
