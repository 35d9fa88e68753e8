#include "transport/upload_form.h"

#include <algorithm>
#include <vector>

#include "base/exceptions.h"

namespace kld {

namespace {

const char kCrLf[] = "\r\n";
constexpr size_t kFileChunk = 65536;

// "--------" + the time of the given millisecond as "mmddyyhhnnsszzz".
std::string BoundaryAt(int64_t millisecond) {
  return "--------" + FormatDateTime("mmddyyhhnnsszzz", DecodeMilliseconds(millisecond));
}

// A name or file name inside the double quotes of a Content-Disposition
// line, with the bytes that would end the quotes or the line encoded as
// browsers do. "%" stays as it is, as browsers leave it: servers take the
// name literally, so a name holding "%" arrives unchanged.
std::string QuotedParameter(const std::string& text) {
  std::string quoted;
  for (const char c : text) {
    switch (c) {
      case '"': quoted += "%22"; break;
      case '\r': quoted += "%0D"; break;
      case '\n': quoted += "%0A"; break;
      default: quoted += c;
    }
  }
  return quoted;
}

}  // namespace

TUploadForm::TUploadForm(TDateTime created)
    : FBoundaryMs(DateTimeMilliseconds(created)), FBoundary(BoundaryAt(FBoundaryMs)) {}

std::string TUploadForm::ContentType() const { return "multipart/form-data; boundary=" + FBoundary; }

void TUploadForm::AddTextField(const std::string& name, const std::string& value) {
  Field field;
  field.name = name;
  field.value = value;
  FFields.push_back(std::move(field));
  while (TextFieldHolds(FBoundary)) FBoundary = BoundaryAt(++FBoundaryMs);
}

// A value holding the boundary could end its part early; the names and file
// names cannot, their line ends being encoded.
bool TUploadForm::TextFieldHolds(const std::string& text) const {
  return std::any_of(FFields.begin(), FFields.end(), [&text](const Field& field) {
    return !field.file && field.value.find(text) != std::string::npos;
  });
}

void TUploadForm::AddFileField(const std::string& name, const std::string& path,
                               const std::string& contentType) {
  const auto facts = platform::StatPath(path);
  if (facts && facts->isDirectory) throw EFOpenError("Cannot open file \"" + path + "\". Is a directory");
  Field field;
  field.name = name;
  field.path = path;
  field.contentType = contentType;
  field.file = std::make_unique<platform::File>(platform::File::OpenRead(path));
  field.fileSize = field.file->Size();
  FFields.push_back(std::move(field));
}

std::string TUploadForm::PartHeader(const Field& field) const {
  std::string header =
      "--" + FBoundary + kCrLf + "Content-Disposition: form-data; name=\"" + QuotedParameter(field.name) + "\"";
  if (field.file) {
    header += "; filename=\"" + QuotedParameter(field.path) + "\"" + kCrLf + "Content-Type: " + field.contentType +
              kCrLf + "Content-Transfer-Encoding: binary";
  }
  return header + kCrLf + kCrLf;
}

std::string TUploadForm::ClosingDelimiter() const { return "--" + FBoundary + "--" + kCrLf; }

int64_t TUploadForm::Length() const {
  int64_t total = static_cast<int64_t>(ClosingDelimiter().size());
  for (const Field& field : FFields) {
    const int64_t content = field.file ? field.fileSize : static_cast<int64_t>(field.value.size());
    total += static_cast<int64_t>(PartHeader(field).size()) + content + 2;
  }
  return total;
}

void TUploadForm::WriteBody(const std::function<void(const char* data, size_t size)>& sink) {
  for (Field& field : FFields) {
    const std::string header = PartHeader(field);
    sink(header.data(), header.size());
    if (field.file) {
      StreamFile(field, sink);
    } else {
      sink(field.value.data(), field.value.size());
    }
    sink(kCrLf, 2);
  }
  const std::string closing = ClosingDelimiter();
  sink(closing.data(), closing.size());
}

// Sends exactly the size the file had when it was added, so the body always
// matches the announced length: a file that grew meanwhile is cut at that
// size, one that shrank fails the send instead of corrupting the request.
void TUploadForm::StreamFile(Field& field, const std::function<void(const char*, size_t)>& sink) {
  field.file->Seek(0);
  std::vector<char> buffer(kFileChunk);
  int64_t left = field.fileSize;
  while (left > 0) {
    const size_t wanted = static_cast<size_t>(std::min<int64_t>(left, kFileChunk));
    const size_t got = field.file->Read(buffer.data(), wanted);
    if (got == 0) {
      throw EReadError("File \"" + field.path + "\" became shorter while it was being sent");
    }
    sink(buffer.data(), got);
    left -= static_cast<int64_t>(got);
  }
}

}  // namespace kld
