#pragma once
// A multipart form to post: text fields and file fields in the order added.
// A file field opens its file when it is added and keeps it open until the
// form is destroyed; the body is streamed from that handle, never held whole.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/date_time.h"
#include "platform/files.h"

namespace kld {

// Names and file names go into the part headers with '"', CR and LF encoded
// as %22, %0D and %0A (as browsers send them); values and file contents are
// sent byte for byte.
class TUploadForm {
 public:
  // The boundary is "--------" + the creation time as "mmddyyhhnnsszzz".
  explicit TUploadForm(TDateTime created);

  // A text value that holds the boundary moves it on to the next millisecond
  // of the same shape, until no value holds it: read the boundary (and the
  // content type) once every field has been added. The contents of files
  // are not searched, which would read each file twice: they were written
  // before the form was made, so they hold its time stamp only by a guess of
  // the millisecond, and such a guess spoils that one request alone (the
  // server refuses it, and the retry has a form of its own).
  const std::string& Boundary() const { return FBoundary; }
  // "multipart/form-data; boundary=" + boundary
  std::string ContentType() const;

  void AddTextField(const std::string& name, const std::string& value);
  // Opens the file for reading now; raises EFOpenError when it cannot.
  void AddFileField(const std::string& name, const std::string& path,
                    const std::string& contentType);

  // Exact number of body bytes, closing delimiter included.
  int64_t Length() const;
  // Streams the body in pieces to sink, in order. Each file part is read
  // from the start of its file and carries exactly the size the file had when
  // it was added; raises EReadError when the file has become shorter since.
  void WriteBody(const std::function<void(const char* data, size_t size)>& sink);

  struct Field {
    std::string name;
    std::string value;        // text fields
    std::string path;         // file fields
    std::string contentType;  // file fields
    std::unique_ptr<platform::File> file;  // file fields: open handle
    int64_t fileSize = 0;                  // file fields: size when added
  };
  const std::vector<Field>& Fields() const { return FFields; }

 private:
  bool TextFieldHolds(const std::string& text) const;
  std::string PartHeader(const Field& field) const;
  std::string ClosingDelimiter() const;
  static void StreamFile(Field& field, const std::function<void(const char*, size_t)>& sink);
  int64_t FBoundaryMs;  // the millisecond the boundary names
  std::string FBoundary;
  std::vector<Field> FFields;
};

}  // namespace kld
