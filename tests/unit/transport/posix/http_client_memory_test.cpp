// Memory of a large upload, measured by the peak resident size that Linux
// keeps in /proc/self/status.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "base/date_time.h"
#include "support/loopback_server.h"
#include "support/scratch_folder.h"
#include "transport/http_client.h"
#include "transport/posix/peak_resident.h"

namespace kld {
namespace {

using test::LoopbackServer;

TDateTime FixedTime() {
  DateTimeParts p;
  p.year = 2026;
  p.month = 12;
  p.day = 8;
  return EncodeDateTime(p);
}


TEST(HttpClientLargeUploadTest, FileIsStreamedWithoutBeingHeldInMemory) {
  constexpr int64_t kFileSize = int64_t{256} << 20;
  test::ScratchFolder folder;
  const std::string path = folder / "large.wav";
  std::ofstream(path).close();
  std::filesystem::resize_file(path, kFileSize);  // sparse: costs no disk
  LoopbackServer server(4096);                    // keeps only the start of the body
  THttpConnector connector;
  TUploadForm form(FixedTime());
  form.AddFileField("file", path, "application/octet-stream");
  test::ResetPeakResident();
  const int64_t before = test::PeakResidentKiB();
  ASSERT_GT(before, 0);
  EXPECT_EQ(connector.PostForm(server.Url("/svc.php/upload/audio"), form), "OK");
  const int64_t grown = test::PeakResidentKiB() - before;
  EXPECT_LT(grown, 32 * 1024) << "peak resident size grew by " << grown << " KiB";
  EXPECT_EQ(server.LastRequest().bodyLength, form.Length());
  EXPECT_GT(form.Length(), kFileSize);
}

}  // namespace
}  // namespace kld
