/*
 * Turns an errno the caller passes in into a Status carrying a message and a DOS error number. The
 * builders first pick out the errnos that need wording or a number of their own. The rest go to
 * dos_error_of, except in lock_error, which sets its own numbers.
 */
#include "runtime/posix/posix_status.h"

#include <cerrno>
#include <cstring>

namespace runtime::posix {

int dos_error_of(int err, bool dir_exists) {
  switch (err) {
    case ENOENT:
      // ENOENT alone does not say whether the file or its directory is missing, so dir_exists
      // decides.
      return dir_exists ? 2 : 3;
    case ENOTDIR:
      return 3;
    case EMFILE:
    case ENFILE:
      return 4;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
      return 5;
    case EBADF:
      return 6;
    default:
      return 5;
  }
}

Status io_error(const std::string& path, const char* what, int err) {
  // Tested before the general case, because dos_error_of would turn ENOSPC into 5 through its
  // default.
  if (err == ENOSPC || err == EDQUOT)
    return Status(Code::IoError, path + ": disk full while " + what, 0);
  return Status(Code::IoError, path + ": " + what + " failed: " + std::strerror(err),
                dos_error_of(err, true));
}

Status open_error(const std::string& dosname, int err) {
  if (err == ENOENT) return Status(Code::NotFound, dosname + ": file not found", 2);
  if (err == ENOTDIR) return Status(Code::NotFound, dosname + ": path not found", 3);
  if (err == EISDIR) return Status(Code::NotATable, dosname + ": is a directory", 5);
  const char* what =
      (err == EACCES || err == EPERM || err == EROFS) ? "access denied" : std::strerror(err);
  return Status(Code::IoError, dosname + ": " + what, dos_error_of(err, true));
}

Status lock_error(const std::string& path, int err) {
  if (err == EAGAIN || err == EACCES)
    return Status(Code::Busy, path + ": locked by another user", 33);
  if (err == EBADF) return Status(Code::Invalid, path + ": lock needs write access", 6);
  // The number stays 33 as for a held lock; only the code, IoError instead of Busy, tells them
  // apart.
  return Status(Code::IoError, path + ": lock failed: " + std::strerror(err), 33);
}

Status create_error(const std::string& dosname, int err) {
  if (err == ENOSPC || err == EDQUOT)
    return Status(Code::IoError, dosname + ": disk full while creating", 0);
  return Status(Code::IoError, dosname + ": cannot create: " + std::strerror(err),
                dos_error_of(err, true));
}

}  // namespace runtime::posix
