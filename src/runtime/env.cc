#include "runtime/env.h"

#include <vector>

namespace runtime {

Status commit_together(std::initializer_list<Env::NewFile*> files) {
  std::vector<Env::NewFile*> fs;
  for (Env::NewFile* f : files)
    if (f) fs.push_back(f);
  auto drop = [&] {
    for (Env::NewFile* f : fs) f->drop_old();
  };
  // The last one's old file is never needed back: nothing is committed after it.
  for (size_t i = 0; i + 1 < fs.size(); ++i) {
    if (Status s = fs[i]->keep_old(); !s) {
      drop();
      return s;
    }
  }
  for (size_t i = 0; i < fs.size(); ++i) {
    if (Status s = fs[i]->commit(); !s) {
      for (size_t j = i; j-- > 0;) (void)fs[j]->restore_old();
      drop();
      return s;
    }
  }
  drop();
  return {};
}

}  // namespace runtime
