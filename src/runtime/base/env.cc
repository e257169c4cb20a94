#include "runtime/base/env.h"

#include <vector>

namespace runtime {

Status commit_together(Env& env, const std::vector<Env::NewFile*>& files) {
  std::vector<Env::NewFile*> fs;
  for (Env::NewFile* f : files)
    if (f) fs.push_back(f);
  std::unique_ptr<Env::ReplaceNote> note;
  auto drop = [&] {
    if (note) note->done();
    for (Env::NewFile* f : fs) f->drop_old();
  };
  // Every new file on the disk before the first rename, so that the
  // renames follow one another at once: the window in which a crash leaves
  // some of each is theirs alone.
  for (Env::NewFile* f : fs) {
    if (Status s = f->file().sync(); !s) {
      drop();
      return s;
    }
  }
  // The last one's old file is never needed back: nothing is committed after it.
  for (size_t i = 0; i + 1 < fs.size(); ++i) {
    if (Status s = fs[i]->keep_old(); !s) {
      drop();
      return s;
    }
  }
  if (fs.size() > 1) {
    auto n = env.note_replace(fs);
    if (!n) {
      drop();
      return n.status();
    }
    note = std::move(*n);
  }
  for (size_t i = 0; i < fs.size(); ++i) {
    if (Status s = fs[i]->rename_in(); !s) {
      // The note goes first: a kill while the old files come back must not
      // leave a note that would finish the replace with only some of them.
      if (note) note->done();
      note.reset();
      for (size_t j = i; j-- > 0;) (void)fs[j]->restore_old();
      drop();
      return s;
    }
  }
  for (Env::NewFile* f : fs) f->flush_names();
  drop();
  return {};
}

}  // namespace runtime
