// How a modelled ASF object is written: its GUID and a size placeholder open
// its scope, the model renders its fields (and children) into it, and the
// size really written is checked against the model's Size() when the scope
// closes, in every build; a mismatch fails the ByteWriter.
//
// Every model is a struct of the object's fields with, side by side in one
// file:
//   static const GUID& Id();          the object's GUID from asf_guids.h
//   uint64_t Size() const;            the whole object, GUID and size included
//   void Render(ObjectWriter&) const; its fields into its own opened scope
//   bool Parse(ByteReader& body);     its fields from the bytes after GUID and
//                                     size, read only inside them
#pragma once

#include "runtime/asf/asf_layout.h"
#include "runtime/asf/byte_reader.h"
#include "runtime/asf/byte_writer.h"
#include "runtime/asf/object_writer.h"

#include <algorithm>
#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace asf {

// A model as a child of `parent` (the Header Object, the Header Extension).
template <class Model>
void RenderChild(ObjectWriter& parent, const Model& model) {
  ObjectWriter object(parent.Out(), Model::Id(), &parent, model.Size());
  model.Render(object);
}

// A model as a top-level object into `out`.
template <class Model>
void RenderTopLevel(ByteWriter& out, const Model& model) {
  ObjectWriter object(out, Model::Id(), nullptr, model.Size());
  model.Render(object);
}

// A model alone, as its own bytes; false when it cannot be written (a value
// that does not fit its field, a size that disagrees with Size()).
template <class Model>
bool RenderObject(const Model& model, std::vector<uint8_t>& out) {
  ByteWriter w;
  RenderTopLevel(w, model);
  if (w.Failed()) return false;
  out = std::move(w.Data());
  return true;
}

// A WORD count or length; a value that does not fit fails the writer rather
// than being cut silently.
inline void CheckedU16(ByteWriter& out, uint64_t value) {
  if (value > 0xFFFF) {
    out.MarkFailed();
    value = 0xFFFF;
  }
  out.U16(static_cast<uint16_t>(value));
}

// Bytes of a UTF-16 string with its terminator.
inline uint64_t TerminatedBytes(const std::u16string& text) { return (uint64_t{text.size()} + 1) * 2; }

inline void TerminatedUtf16(ByteWriter& out, const std::u16string& text) {
  out.Utf16(text);
  out.U16(0);
}

// UTF-16LE text of `bytes`, without the NUL characters that end it (and an
// odd last byte, which cannot be a character).
std::u16string DecodeUtf16(std::span<const uint8_t> bytes);

// An object inside a parent: its GUID, where it starts in the parent's
// reader, its declared size and a reader over its body (the bytes after GUID
// and size). The size must hold GUID and size and fit in what is left of the
// parent; false otherwise.
struct ChildObject {
  GUID id{};
  uint64_t offset = 0;
  uint64_t size = 0;
  ByteReader body;
};
bool NextChild(ByteReader& parent, ChildObject& child);

// Reads `child` as `Model`; false, and the model untouched, when it does not
// read.
template <class Model>
bool ReadAs(const ChildObject& child, Model& model) {
  ByteReader body = child.body;
  Model read;
  if (!read.Parse(body)) return false;
  model = std::move(read);
  return true;
}

// Where an object read from a file lies: its first byte, counted from the
// start of the Header Object (which is the start of the file), and its
// declared size; both 0 for an object not read. Not part of a model's value:
// models of the same objects are equal wherever the objects were found.
struct Place {
  uint64_t offset = 0;
  uint64_t size = 0;
  bool Found() const { return size != 0; }
  bool operator==(const Place&) const { return true; }
};

// An object a model does not read, or a second one of a kind it reads once,
// kept as found: its GUID and its bytes (GUID and size included), so a
// header read and written again keeps it.
struct KeptObject {
  GUID id{};
  Place place;
  std::vector<uint8_t> bytes;
  bool operator==(const KeptObject& other) const;
};
// `child` kept, its body not yet read; `parentOffset`: where the reader it
// came from starts in the file.
KeptObject Keep(const ChildObject& child, uint64_t parentOffset);
// A kept object as a child of `parent`, as it was found.
void RenderKept(ObjectWriter& parent, const KeptObject& kept);

// GUIDs compared by value, for the models' operator==.
inline bool SameGuid(const GUID& a, const GUID& b) {
  return a.Data1 == b.Data1 && a.Data2 == b.Data2 && a.Data3 == b.Data3 &&
         std::equal(a.Data4, a.Data4 + 8, b.Data4);
}

}  // namespace asf
