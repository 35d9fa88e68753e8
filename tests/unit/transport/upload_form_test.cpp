/*
 * Checks how TUploadForm turns text and file fields into a multipart/form-data body. The boundary
 * comes from the creation time and moves on by a millisecond while any value holds it. Parts
 * appear in the order they were added, and Length must equal the bytes WriteBody hands out. File
 * fields are opened and sized when added, then read again on every WriteBody call.
 */
#include "transport/upload_form.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/exceptions.h"
#include "support/fake_clock.h"
#include "support/scratch_folder.h"

namespace kld {
namespace {

using test::MakeTime;

// Gathers every chunk WriteBody passes to the callback into one string, so a body can be compared
// whole however the form splits its writes.
std::string BodyOf(TUploadForm& form) {
  std::string body;
  form.WriteBody([&body](const char* data, size_t size) { body.append(data, size); });
  return body;
}

const TDateTime kCreated = MakeTime(2026, 12, 8, 14, 30, 15, 123);
// This is the boundary alone; each delimiter line adds a leading "--", which is why the expected
// bodies show ten hyphens.
const std::string kBoundary = "--------120826143015123";

// The digits are two each of month, day, year, hour, minute and second, then three of
// milliseconds, so the year sits in the middle rather than first.
TEST(UploadFormTest, BoundaryIsEightHyphensAndTheCreationTime) {
  const struct {
    TDateTime created;
    std::string boundary;
  } cases[] = {
      {kCreated, kBoundary},
      {MakeTime(2001, 1, 2, 3, 4, 5, 6), "--------010201030405006"},
      {MakeTime(1999, 10, 31, 23, 59, 59, 999), "--------103199235959999"},
  };
  for (const auto& c : cases) {
    TUploadForm form(c.created);
    EXPECT_EQ(form.Boundary(), c.boundary);
    EXPECT_EQ(form.ContentType(), "multipart/form-data; boundary=" + c.boundary);
  }
}

TEST(UploadFormTest, FormWithoutFieldsIsTheClosingDelimiterAlone) {
  TUploadForm form(kCreated);
  // 29 is "--" (2) plus the 23-character boundary plus the closing "--" and CR LF (4).
  EXPECT_EQ(BodyOf(form), "----------120826143015123--\r\n");
  EXPECT_EQ(form.Length(), 29);
}

TEST(UploadFormTest, HeartbeatFormLaysOutEveryPartInOrder) {
  TUploadForm form(kCreated);
  form.AddTextField("h0", "version=1.0.0.0&exe=klduploader&pcname=WS042/Clinic/WORKGROUP");
  form.AddTextField("h1", "second line");
  form.AddTextField("hc", "2");
  form.AddTextField("dummy", "x");
  // Each part is a delimiter line, one Content-Disposition header, a blank line and the value
  // ended by CR LF; the closing delimiter ends in "--".
  const std::string expected =
      "----------120826143015123\r\n"
      "Content-Disposition: form-data; name=\"h0\"\r\n"
      "\r\n"
      "version=1.0.0.0&exe=klduploader&pcname=WS042/Clinic/WORKGROUP\r\n"
      "----------120826143015123\r\n"
      "Content-Disposition: form-data; name=\"h1\"\r\n"
      "\r\n"
      "second line\r\n"
      "----------120826143015123\r\n"
      "Content-Disposition: form-data; name=\"hc\"\r\n"
      "\r\n"
      "2\r\n"
      "----------120826143015123\r\n"
      "Content-Disposition: form-data; name=\"dummy\"\r\n"
      "\r\n"
      "x\r\n"
      "----------120826143015123--\r\n";
  EXPECT_EQ(BodyOf(form), expected);
  EXPECT_EQ(form.Length(), static_cast<int64_t>(expected.size()));
}

TEST(UploadFormTest, TextValuesAreSentUnchanged) {
  // A value holding the boundary is sent unchanged too; the boundary moves on.
  const struct {
    std::string value, boundary;
  } cases[] = {
      {"", kBoundary},
      {"line1\r\nline2", kBoundary},
      {"----------120826143015123", "--------120826143015124"},
      {"\"quoted\" & <x>", kBoundary},
  };
  // The third value is "--" plus the usual boundary, so that case expects the boundary one
  // millisecond later.
  for (const auto& c : cases) {
    TUploadForm form(kCreated);
    form.AddTextField("f", c.value);
    const std::string body = BodyOf(form);
    EXPECT_EQ(body, "--" + c.boundary + "\r\nContent-Disposition: form-data; name=\"f\"\r\n\r\n" + c.value +
                        "\r\n--" + c.boundary + "--\r\n");
    EXPECT_EQ(form.Length(), static_cast<int64_t>(body.size()));
  }
}

// The delimiter lines of a body, each a CR LF, "--" and the boundary away
// from the end of the part before.
size_t DelimiterCount(const std::string& body, const std::string& boundary) {
  // A body may open with a delimiter that has no CR LF before it; every later delimiter, the
  // closing one included, is found through its leading CR LF, and each search restarts one byte
  // after the last hit.
  size_t count = body.rfind("--" + boundary, 0) == 0 ? 1 : 0;
  for (size_t at = body.find("\r\n--" + boundary); at != std::string::npos;
       at = body.find("\r\n--" + boundary, at + 1))
    ++count;
  return count;
}

TEST(UploadFormTest, ABoundaryThatAValueHoldsMovesOnToTheNextMillisecond) {
  const std::string b123 = kBoundary, b124 = "--------120826143015124", b125 = "--------120826143015125";
  const struct {
    TDateTime created;
    std::vector<std::string> values;
    std::string boundary;
  } cases[] = {
      {kCreated, {"x", "y"}, b123},
      {kCreated, {"see\r\n--" + b123 + "\r\nContent-Disposition: form-data; name=\"forged\""}, b124},
      {kCreated, {b123 + b124}, b125},
      {kCreated, {"x" + b124, b123}, b125},  // the value added first holds the next one
      {kCreated, {"--------120826143015", b123.substr(0, 22)}, b123},  // pieces do not count
      {MakeTime(2026, 12, 31, 23, 59, 59, 999), {"--------123126235959999"}, "--------010127000000000"},
  };
  // A value holding two boundaries in a row moves the boundary on twice, while pieces shorter than
  // the boundary (its first 22 of 23 characters) move nothing; at the last millisecond of a year
  // the time rolls into the next year.
  for (const auto& c : cases) {
    TUploadForm form(c.created);
    for (const std::string& value : c.values) form.AddTextField("f", value);
    EXPECT_EQ(form.Boundary(), c.boundary) << c.values.front();
    EXPECT_EQ(form.ContentType(), "multipart/form-data; boundary=" + c.boundary);
    const std::string body = BodyOf(form);
    // One opening delimiter per value plus the closing one; a delimiter forged inside a value
    // would raise this count if the boundary had stayed the same.
    EXPECT_EQ(DelimiterCount(body, form.Boundary()), c.values.size() + 1) << body;
    EXPECT_EQ(form.Length(), static_cast<int64_t>(body.size()));
  }
}

// Quotes, CR and LF in field names and file names go out as %22, %0D and %0A, while "%" stays, so
// "100%22 sure.wav" is sent exactly as written.
TEST(UploadFormTest, QuotesAndLineEndsInNamesAreEncodedAsBrowsersDo) {
  test::ScratchFolder folder;
  const struct {
    std::string fileName, sentName;
  } cases[] = {
      {"plain.wav", "plain.wav"},
      {"say \"hi\".wav", "say %22hi%22.wav"},
      {"two\r\nlines.wav", "two%0D%0Alines.wav"},
      {"a\"; name=\"x.wav", "a%22; name=%22x.wav"},
      {"100%22 sure.wav", "100%22 sure.wav"},  // "%" stays, as browsers leave it
  };
  for (const auto& c : cases) {
    const std::string path = folder.Write(c.fileName, "RIFF");
    // Only names holding a quote, CR or LF may be skipped because the file could not be created.
    if (!std::filesystem::exists(path)) {
      // Windows has no file names with quotes or line ends; the names of
      // the text fields below still carry them.
      EXPECT_NE(c.fileName.find_first_of("\"\r\n"), std::string::npos) << c.fileName;
      continue;
    }
    TUploadForm form(kCreated);
    form.AddFileField("file", path, "application/octet-stream");
    form.AddTextField("meta[\"a\"]\r\n", "v");
    const std::string body = BodyOf(form);
    // The filename carries the whole encoded path, and file parts add Content-Type and a binary
    // Content-Transfer-Encoding header before the bytes.
    EXPECT_EQ(body,
              "--" + kBoundary + "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"" + (folder / c.sentName) +
                  "\"\r\nContent-Type: application/octet-stream\r\n"
                  "Content-Transfer-Encoding: binary\r\n\r\nRIFF\r\n"
                  "--" + kBoundary + "\r\nContent-Disposition: form-data; name=\"meta[%22a%22]%0D%0A\"\r\n\r\nv\r\n"
                  "--" + kBoundary + "--\r\n");
    EXPECT_EQ(form.Length(), static_cast<int64_t>(body.size()));
  }
}

TEST(UploadFormTest, FilePartCarriesThePathAsPassedAndEveryByte) {
  test::ScratchFolder folder;
  // An empty file, bytes with NUL, CR LF and hyphens that must pass through untouched, and a large
  // file of 200000 bytes.
  const std::string contents[] = {"", std::string("RIFF\0\r\n--------\xff", 15), std::string(200000, 'a')};
  for (const std::string& content : contents) {
    const std::string path = folder.Write("dict 001.wav", content);
    TUploadForm form(kCreated);
    form.AddTextField("MAX_FILE_SIZE", "1000000");
    form.AddFileField("file", path, "application/octet-stream");
    form.AddTextField("dummy", "x");
    const std::string expected =
        "----------120826143015123\r\nContent-Disposition: form-data; name=\"MAX_FILE_SIZE\"\r\n\r\n1000000\r\n"
        "----------120826143015123\r\nContent-Disposition: form-data; name=\"file\"; filename=\"" + path + "\"\r\n"
        "Content-Type: application/octet-stream\r\nContent-Transfer-Encoding: binary\r\n\r\n" + content + "\r\n"
        "----------120826143015123\r\nContent-Disposition: form-data; name=\"dummy\"\r\n\r\nx\r\n"
        "----------120826143015123--\r\n";
    EXPECT_EQ(BodyOf(form), expected) << content.size() << " bytes";
    EXPECT_EQ(form.Length(), static_cast<int64_t>(expected.size()));
  }
}

TEST(UploadFormTest, NamesMayRepeatAndKeepTheirOrder) {
  TUploadForm form(kCreated);
  form.AddTextField("priority", "");
  form.AddTextField("priority", "3");
  const std::string body = BodyOf(form);
  // The empty value shows as three CR LFs in a row: the header's end, the blank line and the end
  // of the empty value.
  const size_t first = body.find("name=\"priority\"\r\n\r\n\r\n");
  const size_t second = body.find("name=\"priority\"\r\n\r\n3\r\n");
  ASSERT_NE(first, std::string::npos);
  ASSERT_NE(second, std::string::npos);
  EXPECT_LT(first, second);
}

TEST(UploadFormTest, FileThatCannotBeOpenedFailsWhenAdded) {
  test::ScratchFolder folder;
  const std::string afile = folder.Write("afile", "x");
  // A missing file, a path below a regular file, and a folder all fail to open, and each failed
  // add leaves the form without any field.
  const std::string paths[] = {folder / "missing.wav", afile + "/sub.wav", folder.Path()};
  for (const std::string& path : paths) {
    TUploadForm form(kCreated);
    EXPECT_THROW(form.AddFileField("file", path, "application/octet-stream"), EFOpenError) << path;
    EXPECT_TRUE(form.Fields().empty());
  }
}

TEST(UploadFormTest, BodyKeepsTheSizeTheFileHadWhenAdded) {
  test::ScratchFolder folder;
  const std::string path = folder.Write("grows.wav", "12345");
  TUploadForm form(kCreated);
  form.AddFileField("file", path, "application/octet-stream");
  // Length is taken before the file grows by four bytes; the body still sends only the five bytes
  // seen when the field was added, and so still matches Length.
  const int64_t length = form.Length();
  std::ofstream(path, std::ios::app) << "6789";
  const std::string body = BodyOf(form);
  EXPECT_EQ(static_cast<int64_t>(body.size()), length);
  EXPECT_NE(body.find("\r\n\r\n12345\r\n--"), std::string::npos);
}

TEST(UploadFormTest, FileThatShrankFailsTheBodyInsteadOfSendingTooFewBytes) {
  test::ScratchFolder folder;
  const std::string path = folder.Write("shrinks.wav", "1234567890");
  TUploadForm form(kCreated);
  form.AddFileField("file", path, "application/octet-stream");
  std::filesystem::resize_file(path, 4);
  // With four of ten bytes left, WriteBody throws EReadError rather than send a short part that
  // would not match Length.
  EXPECT_THROW(BodyOf(form), EReadError);
}

TEST(UploadFormTest, BodyCanBeWrittenAgainFromTheStart) {
  test::ScratchFolder folder;
  const std::string path = folder.Write("a.wav", "audio-bytes");
  TUploadForm form(kCreated);
  form.AddFileField("file", path, "application/octet-stream");
  // A second WriteBody reads the file again from its start and gives the same body.
  const std::string first = BodyOf(form);
  EXPECT_EQ(BodyOf(form), first);
}

}  // namespace
}  // namespace kld
