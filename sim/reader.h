// The reader and its card application: answers one command (the bytes after a frame's length
// byte) with answer data and a status word, over the cards it holds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "application_protocol.h"
#include "card.h"

namespace rfsim {

// Status words of the card application (the card library's).
namespace sw = skerrick_tool::application::sw;

struct Answer {
    std::vector<std::uint8_t> data;
    std::uint16_t sw = sw::kOk;
    bool silent = false;             // nothing goes back (the power was cut)
    std::vector<std::string> notes;  // for the trace
};

// Trace notes shared by the reader's protocols.
std::string sector_blocked_note(int sector);
extern const char* const kPowerCutNote;

class Reader {
  public:
    // The first card (if any) starts in the field unless empty_field.
    explicit Reader(std::vector<Card> cards, bool empty_field = false);

    Answer handle(const std::uint8_t* command, std::size_t length);

    int card_count() const { return static_cast<int>(cards_.size()); }
    const Card& card(int index) const { return cards_[index]; }
    Card& card(int index) { return cards_[index]; }
    int add_card(const Card& card);

    // Index of the card in the field, or -1.
    int in_field() const { return in_field_; }
    // Places card `index` (removing any other); false when there is no such card.
    bool place(int index);
    // The card leaves the field: its login and its halt end.
    void remove();
    // Removes the card in the field and places the next one in turn; returns its index or -1.
    int next();

    bool selected() const { return selected_; }

    // After `writes` more stored blocks the power fails on the next write; -1 disarms.
    void arm_power_cut(int writes) { power_cut_after_ = writes; }
    int power_cut_armed() const { return power_cut_after_; }

  private:
    Answer select(const std::uint8_t* c, std::size_t n);
    Answer request(const std::uint8_t* c, std::size_t n);
    Answer login(const std::uint8_t* c, std::size_t n);
    Answer read_write(const std::uint8_t* c, std::size_t n);
    Answer close(const std::uint8_t* c, std::size_t n);
    Card* active_card();
    // The layout of the card in the field, a 1K card's when the field is empty: the bounds of
    // sectors and blocks that a command may name.
    const CardLayout& field_layout() const;

    std::vector<Card> cards_;
    int in_field_ = -1;
    bool selected_ = false;
    int power_cut_after_ = -1;
};

}  // namespace rfsim
