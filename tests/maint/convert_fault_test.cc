// The conversion of a dBASE index through the index menu, with each file
// call of the build failing in turn or the program killed there: the run-time
// error is reported, and the table and the .NTX (there was none before) are
// the old ones whole or the new ones whole (fault_files.h).
#include <gtest/gtest.h>

#include <filesystem>

#include "maint/maint.h"
#include "maint_fixture.h"
#include "runtime/fake/fault_env.h"
#include "runtime/term/keys.h"
#include "support/fault_files.h"
#include "support/station.h"

namespace {

namespace fs = std::filesystem;
namespace key = runtime::key;
using fake::Fault;
using fake::FaultRun;

TEST(ConvertFaults, DbaseIndexToNtx) {
  std::string t = (fs::temp_directory_path() / "korv-convert-XXXXXX").string();
  ASSERT_NE(::mkdtemp(t.data()), nullptr);
  const std::string base = t + "/base", work = t + "/work";
  fs::create_directories(base);
  fs::create_directories(work);
  fs::copy_file(maint_test::fixture("alltypes.dbf"), base + "/T.DBF");
  fs::copy_file(maint_test::fixture("alltypes.dbt"), base + "/T.DBT");
  maint_test::write_file(base + "/T.NDX", maint_test::foreign_header("NDX", "UPPER(NAME)", 0));
  auto restore = [&] {
    for (auto& e : fs::directory_iterator(work)) fs::remove(e.path());
    for (auto& e : fs::directory_iterator(base))
      fs::copy_file(e.path(), work / e.path().filename());
    for (auto& e : fs::directory_iterator(work))
      fs::permissions(e.path(), fs::perms::owner_write, fs::perm_options::add);
  };
  auto once = [&](const Fault& f) {
    fake::Station st(work);
    fake::Program p(st, {"T"});
    EXPECT_TRUE(p.open().is_ok());
    fake::FaultEnv& files = st.env.faults();
    FaultRun r;
    st.key(key::Enter).then([&] { files.arm(f); }).key('y');  // T.NDX, then convert it
    try {
      browse::BrowseCall call;
      maint::CHOOSE_NDX(p.app, call);
    } catch (const runtime::ProgramEnd& end) {
      r.status = runtime::Status(runtime::Code::IoError, "run-time error: " + end.message);
    }
    st.term.drop_script();
    r.ended(files.faults(), f.op);
    return r;
  };
  {
    fake::TableFiles watched(work, "T");
    watched.run(fake::every_fault(), restore, once);
  }
  std::error_code ec;
  fs::remove_all(t, ec);
}

}  // namespace
