// The text search's record text: a blank and the field's text for every
// field in structure order, exactly what CONCAT_ALL's expression gives for
// the current record, folded through TAB_USEFUL. Built from the record bytes
// in one pass; a field whose stored form differs from its converted form
// (a blank or oddly written number, an impossible date) takes the slow way
// through the field's value.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/state/app.h"

namespace edit {

// The folding table of the search for the table's code page: TAB_USEFUL
// itself for code page 866, the same folding made for another page's text.
std::string search_fold(core::App& app);

class RecordSearch {
 public:
  explicit RecordSearch(core::App& app);
  // The unfolded search text of the current record.
  const std::string& text();
  // True when `folded_key` (already folded) occurs in the current record's
  // folded text. An empty key matches nothing.
  bool matches(std::string_view folded_key);

  enum class Step { Found, End, More };
  // Tests up to `limit` records from the current one on, in the work area's
  // order: Found leaves the pointer on the first that holds `folded_key`,
  // End at the end of the table, More on the next record not yet tested.
  // The folded texts of the batch are searched in one pass.
  Step scan(std::string_view folded_key, int limit);

 private:
  struct Plan {
    char type;
    size_t off, len;  // within the record, after the deletion flag
    int dec;
    int field;  // 1-based, for the slow way
  };
  // Writes the current record's text at `p` (room for max_text_ bytes),
  // folded through `fold` when given; returns the end.
  char* append_text(char* p, const unsigned char* tab);
  void prepare(std::string_view folded_key);

  core::App& app_;
  std::vector<Plan> plan_;
  size_t max_text_ = 0;
  std::string text_;            // one record's text
  std::string slow_;            // a field's text by its converted value
  std::vector<char> batch_;     // the folded texts of a batch, each ended by sep_
  std::vector<uint32_t> recs_;  // record numbers of a batch
  std::vector<size_t> ends_;    // where each record's text ends in batch_
  int sep_ = -1;                // a byte no folded text holds, -1 none
  unsigned char plain_[256];    // NUL to blank, the rest as they are
  unsigned char fold_[256];     // the folding table, NUL folded as a blank
  bool has_fold_ = false;
  std::string key_;               // the key the anchor was chosen for
  unsigned char anchor_[8] = {};  // stored bytes that fold to the anchor
  size_t anchor_n_ = 0;           // 0: no anchor, every text is built
};

}  // namespace edit
