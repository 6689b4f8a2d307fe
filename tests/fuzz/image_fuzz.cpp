// The binary card image reader, and the card the simulator makes of an image.
//
// Property: no crash, no sanitizer report; a file that does not look like a text form is taken
// exactly when it holds a card's bytes (320, 1024, 2048 or 4096), and then as those bytes; one
// that does is taken as the card library reads it; a card made of any image answers every login
// and read, and a read that succeeds on a data block gives that block's bytes of the image.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "card.h"
#include "fuzz_input.h"
#include "image.h"
#include "reader.h"

namespace {

// The image's file, kept in memory (a memfd is a regular file, reached by its /proc path).
class MemoryFile {
  public:
    MemoryFile() : fd_(::memfd_create("image", MFD_CLOEXEC)) {}
    ~MemoryFile() { ::close(fd_); }
    MemoryFile(const MemoryFile&) = delete;
    MemoryFile& operator=(const MemoryFile&) = delete;
    bool write(const std::uint8_t* data, std::size_t size) {
        return ::ftruncate(fd_, 0) == 0 &&
               ::pwrite(fd_, data, size, 0) == static_cast<ssize_t>(size);
    }
    std::string path() const { return "/proc/self/fd/" + std::to_string(fd_); }

  private:
    int fd_;
};

void read_back(const rfsim::Image& image) {
    const rfsim::Card card = rfsim::card_from_image(image);
    rfsim::Reader reader({card});
    const std::uint8_t select[] = {0xA0, 0xA4, 0x04, 0x00, 0x10, 'A', 'c', 'c', 'o', 'u', 'n',
                                   't',  'e',  'r',  ' ',  'A',  'p', 'p', 0,   0,   0};
    RF_FUZZ_CHECK(reader.handle(select, sizeof select).sw == rfsim::sw::kOk);
    // The card application logs in to the card's 4-block sectors.
    const skerrick_tool::CardLayout& layout = card.layout;
    for (int sector = 0; sector < layout.small_sectors; ++sector) {
        const std::uint8_t* trailer =
            image.data() + trailer_block(layout, sector) * rfsim::kBlockSize;
        for (const std::uint8_t which : {0, 1}) {
            std::uint8_t login[11] = {0x40, 0x08, static_cast<std::uint8_t>(sector), which, 0x06};
            std::memcpy(login + 5, trailer + (which == 0 ? rfsim::kKeyAOffset : rfsim::kKeyBOffset),
                        6);
            reader.handle(login, sizeof login);
            for (int index = 0; index < blocks_in_sector(layout, sector); ++index) {
                const std::uint8_t read[] = {0x40, 0x02, 0x01, static_cast<std::uint8_t>(index),
                                             0x00};
                const rfsim::Answer a = reader.handle(read, sizeof read);
                const int block = first_block(layout, sector) + index;
                if (a.sw == rfsim::sw::kOk && !is_trailer(layout, block)) {
                    RF_FUZZ_CHECK(a.data.size() == rfsim::kBlockSize);
                    RF_FUZZ_CHECK(std::memcmp(a.data.data(),
                                              image.data() + block * rfsim::kBlockSize,
                                              rfsim::kBlockSize) == 0);
                }
            }
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    MemoryFile file;
    RF_FUZZ_CHECK(file.write(data, size));
    rfsim::Image image{};
    std::string error;
    const bool loaded = rfsim::load_image(file.path(), image, error);
    const std::string content(reinterpret_cast<const char*>(data), size);
    skerrick_tool::ImageFormat form = skerrick_tool::ImageFormat::mfd;
    const bool text = skerrick_tool::format_from_content(content, &form) &&
                      form != skerrick_tool::ImageFormat::mfd;
    skerrick_tool::CardLayout layout{};
    if (!text) {
        RF_FUZZ_CHECK(loaded == skerrick_tool::layout_for_bytes(size, &layout));
    }
    if (!loaded) {
        RF_FUZZ_CHECK(!error.empty());
        return 0;
    }
    if (!text) {
        RF_FUZZ_CHECK(image.size() == size && std::memcmp(image.data(), data, size) == 0);
    } else {
        skerrick_tool::CardImage parsed;
        std::string why;
        RF_FUZZ_CHECK(skerrick_tool::parse_image(form, content, &parsed, &why,
                                                 skerrick_tool::ImageSizes::any));
        RF_FUZZ_CHECK(image.size() == static_cast<std::size_t>(byte_count(parsed.layout)));
        for (std::size_t b = 0; b < parsed.blocks.size(); ++b) {
            RF_FUZZ_CHECK(std::memcmp(image.data() + b * skerrick_tool::kBlockSize,
                                      parsed.blocks[b].data(), skerrick_tool::kBlockSize) == 0);
        }
    }
    read_back(image);
    return 0;
}
