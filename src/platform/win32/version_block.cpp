// The version resource (VERSIONINFO) of an executable, loaded by the system
// (GetFileVersionInfo) and walked here, so that every string of the first
// language's string table is read in resource order.
//
// The resource is a tree of nodes, each: its length in bytes, the length of
// its value, the value's kind (1: text), a NUL-terminated UTF-16 key, then
// the value and the child nodes, each starting on a four-byte boundary. The
// root "VS_VERSION_INFO" holds the fixed information (signature 0xFEEF04BD);
// its children "StringFileInfo" (string tables named after language and code
// page, such as "040904E4") and "VarFileInfo" (the "Translation" list of
// languages and code pages).

#include "platform/win32/windows_api.h"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <vector>

#include "platform/version_block.h"

namespace kld::platform {

namespace {

constexpr uint32_t kFixedInfoSignature = 0xFEEF04BD;
constexpr size_t kHeaderSize = 6;  // length, value length, kind

struct Node {
  size_t end = 0;  // one past the node's last byte
  std::wstring key;
  size_t valueStart = 0;
  size_t valueSize = 0;  // bytes
  size_t childrenStart = 0;
};

size_t Align4(size_t offset) { return (offset + 3) & ~size_t{3}; }

uint16_t Word(const std::vector<char>& bytes, size_t at) {
  return static_cast<uint16_t>(static_cast<unsigned char>(bytes[at]) |
                               static_cast<unsigned char>(bytes[at + 1]) << 8);
}

uint32_t DWordAt(const std::vector<char>& bytes, size_t at) {
  return Word(bytes, at) | static_cast<uint32_t>(Word(bytes, at + 2)) << 16;
}

// The UTF-16 text from start up to its NUL or limit; after it, where the
// text ended (past the NUL).
std::wstring TextAt(const std::vector<char>& bytes, size_t start, size_t limit, size_t& after) {
  std::wstring text;
  size_t at = start;
  while (at + 2 <= limit) {
    const wchar_t c = static_cast<wchar_t>(Word(bytes, at));
    at += 2;
    if (c == 0) break;
    text += c;
  }
  after = at;
  return text;
}

// The node starting at start and ending before limit; nullopt when its
// lengths do not fit.
std::optional<Node> ReadNode(const std::vector<char>& bytes, size_t start, size_t limit) {
  if (start + kHeaderSize > limit) return std::nullopt;
  const size_t length = Word(bytes, start);
  if (length < kHeaderSize || start + length > limit) return std::nullopt;
  Node node;
  node.end = start + length;
  const size_t valueLength = Word(bytes, start + 2);
  const bool isText = Word(bytes, start + 4) == 1;
  size_t keyEnd = 0;
  node.key = TextAt(bytes, start + kHeaderSize, node.end, keyEnd);
  node.valueStart = Align4(keyEnd);
  if (node.valueStart > node.end) node.valueStart = node.end;
  node.valueSize = std::min(isText ? valueLength * 2 : valueLength, node.end - node.valueStart);
  node.childrenStart = std::min(Align4(node.valueStart + node.valueSize), node.end);
  return node;
}

std::vector<Node> Children(const std::vector<char>& bytes, const Node& parent) {
  std::vector<Node> children;
  for (size_t at = parent.childrenStart; at + kHeaderSize <= parent.end;) {
    const std::optional<Node> child = ReadNode(bytes, at, parent.end);
    if (!child) break;
    children.push_back(*child);
    at = Align4(child->end);
  }
  return children;
}

const Node* ChildNamed(const std::vector<Node>& nodes, const wchar_t* key) {
  for (const Node& node : nodes)
    if (::lstrcmpiW(node.key.c_str(), key) == 0) return &node;
  return nullptr;
}

// UTF-16 to the 8-bit text of the system's ANSI code page.
std::string Ansi(const std::wstring& text) {
  if (text.empty()) return {};
  const int size = ::WideCharToMultiByte(CP_ACP, 0, text.data(), static_cast<int>(text.size()),
                                         nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(size), '\0');
  ::WideCharToMultiByte(CP_ACP, 0, text.data(), static_cast<int>(text.size()), out.data(), size,
                        nullptr, nullptr);
  return out;
}

// The name of the string table of the first language and code page the
// "Translation" list names ("040904e4"); "" when there is none.
std::wstring FirstTranslation(const std::vector<char>& bytes, const std::vector<Node>& top) {
  const Node* variables = ChildNamed(top, L"VarFileInfo");
  if (!variables) return {};
  const Node* translation = ChildNamed(Children(bytes, *variables), L"Translation");
  if (!translation || translation->valueSize < 4) return {};
  wchar_t name[9] = {};
  std::swprintf(name, 9, L"%04x%04x", Word(bytes, translation->valueStart),
                Word(bytes, translation->valueStart + 2));
  return name;
}

// The strings of the first language's table: the table the translation list
// names, else the first table.
void ReadStrings(const std::vector<char>& bytes, const std::vector<Node>& top, VersionBlock& block) {
  const Node* stringInfo = ChildNamed(top, L"StringFileInfo");
  if (!stringInfo) return;
  const std::vector<Node> tables = Children(bytes, *stringInfo);
  if (tables.empty()) return;
  const Node* table = ChildNamed(tables, FirstTranslation(bytes, top).c_str());
  if (!table) table = &tables.front();
  for (const Node& entry : Children(bytes, *table)) {
    size_t ignored = 0;
    const std::wstring value =
        TextAt(bytes, entry.valueStart, entry.valueStart + entry.valueSize, ignored);
    block.strings.emplace_back(Ansi(entry.key), Ansi(value));
  }
}

// The resource as the system loads it; empty when the file has none.
std::vector<char> LoadResource(const std::string& path) {
  DWORD ignored = 0;
  const DWORD size = ::GetFileVersionInfoSizeA(path.c_str(), &ignored);
  if (size == 0) return {};
  std::vector<char> bytes(size);
  if (!::GetFileVersionInfoA(path.c_str(), 0, size, bytes.data())) return {};
  return bytes;
}

}  // namespace

VersionBlock ReadVersionBlock(const std::string& path) {
  VersionBlock block;
  const std::vector<char> bytes = LoadResource(path);
  if (bytes.empty()) return block;
  block.status = VersionBlock::Status::Malformed;
  const std::optional<Node> root = ReadNode(bytes, 0, bytes.size());
  if (!root || root->key != L"VS_VERSION_INFO" || root->valueSize < 4 ||
      DWordAt(bytes, root->valueStart) != kFixedInfoSignature)
    return block;
  ReadStrings(bytes, Children(bytes, *root), block);
  block.status = VersionBlock::Status::Present;
  return block;
}

}  // namespace kld::platform
