/*
 * Implements a GStreamer source element that presents a slice of a file as if it were the whole
 * file. DSMakeFileRangeSource creates the element and puts the name and the range into its state,
 * which has to happen before the element starts. From then on GstBaseSrc drives it: Start opens
 * the file, GetSize and IsSeekable describe the slice, Fill reads blocks and Stop closes the file.
 * Positions seen by the base class count from the start of the range; Fill alone turns them into
 * file positions.
 */
#include "platform/DSFileRangeSource.h"

#include <gst/base/gstbasesrc.h>
#include <gst/gst.h>

#include <algorithm>

#include "framework/FilePath.h"

namespace {

// The element's own state sits behind a pointer, so that its C++ members are made and
// destroyed properly; the base class calls start, stop and fill one at a time.
// The structs carry the type's name, which G_DEFINE_TYPE registers.
struct BandstopFileRangeSource {
  // Has to stay the first member: GObject and the casts here treat a pointer to the element as a
  // pointer to its base.
  GstBaseSrc Parent;
  struct TState {
    std::string Name;
    TByteRange Range;
    std::FILE* File = nullptr;
  }* State;
};

struct BandstopFileRangeSourceClass {
  GstBaseSrcClass Parent;
};
using TRangeSource = BandstopFileRangeSource;

// Declares the init and class_init functions by these names, registers the type and provides the
// parent class pointer that Finalize uses.
G_DEFINE_TYPE(BandstopFileRangeSource, bandstop_file_range_source, GST_TYPE_BASE_SRC)

GstStaticPadTemplate SrcTemplate = GST_STATIC_PAD_TEMPLATE("src", GST_PAD_SRC, GST_PAD_ALWAYS, GST_STATIC_CAPS_ANY);

TRangeSource* Self(gpointer object) { return reinterpret_cast<TRangeSource*>(object); }

// Clearing the pointer makes a repeated call harmless, so Start, Stop and Finalize can each call
// it without knowing who closed the file before.
void CloseFile(TRangeSource::TState* state) {
  if (state->File) std::fclose(state->File);
  state->File = nullptr;
}

gboolean Start(GstBaseSrc* base) {
  auto* state = Self(base)->State;
  CloseFile(state);
  state->File = OpenForReading(PathFromUtf8(state->Name));
  if (!state->File) {
    // The error goes to the bus with a text for the user; returning FALSE alone would fail the
    // start without saying why.
    GST_ELEMENT_ERROR(base, RESOURCE, OPEN_READ, ("Could not open file \"%s\" for reading.", state->Name.c_str()),
                      (nullptr));
    return FALSE;
  }
  return TRUE;
}

gboolean Stop(GstBaseSrc* base) {
  CloseFile(Self(base)->State);
  return TRUE;
}

// Gives the length of the range and not of the file, so that seeks and the end of the stream are
// worked out within the slice.
gboolean GetSize(GstBaseSrc* base, guint64* size) {
  *size = Self(base)->State->Range.Size;
  return TRUE;
}

gboolean IsSeekable(GstBaseSrc*) { return TRUE; }

// The base class supplies a buffer of length bytes, and this fills as much as the range allows.
// With a range at 2048 of 10000 bytes, a request for 4096 at offset 8192 is cut to 1808 and read
// from file position 10240.
GstFlowReturn Fill(GstBaseSrc* base, guint64 offset, guint length, GstBuffer* buffer) {
  auto* state = Self(base)->State;
  const TByteRange& range = state->Range;
  // Tested before the subtraction below, which is unsigned and would wrap for an offset beyond the
  // range. An empty range ends the stream at the first call.
  if (offset >= range.Size) return GST_FLOW_EOS;
  const guint64 wanted = std::min<guint64>(length, range.Size - offset);
  GstMapInfo map;
  if (!gst_buffer_map(buffer, &map, GST_MAP_WRITE)) return GST_FLOW_ERROR;
  const guint64 got = state->File ? ReadFileAt(state->File, range.Offset + offset, map.data, wanted) : 0;
  gst_buffer_unmap(buffer, &map);
  if (got == 0) {
    // Nothing read: the end of a file that became shorter since it was looked at, as the
    // framework's file source takes it, or a failing read.
    if (state->File && !std::ferror(state->File)) return GST_FLOW_EOS;
    GST_ELEMENT_ERROR(base, RESOURCE, READ, (nullptr), ("read failed at offset %" G_GUINT64_FORMAT, offset));
    return GST_FLOW_ERROR;
  }
  // A read can come back shorter than the buffer; the size is cut to what was read so that no
  // unfilled bytes go downstream.
  gst_buffer_resize(buffer, 0, static_cast<gssize>(got));
  GST_BUFFER_OFFSET(buffer) = offset;
  GST_BUFFER_OFFSET_END(buffer) = offset + got;
  return GST_FLOW_OK;
}

void bandstop_file_range_source_init(BandstopFileRangeSource* self) {
  // GObject hands out zeroed memory without running C++ constructors, so the string and the range
  // are built here by new and destroyed by the delete in Finalize.
  self->State = new TRangeSource::TState;
  gst_base_src_set_format(GST_BASE_SRC(self), GST_FORMAT_BYTES);
}

void Finalize(GObject* object) {
  // Covers an element that goes away with its file still open. The parent's finalize comes last,
  // since it takes down the base part of the same object.
  CloseFile(Self(object)->State);
  delete Self(object)->State;
  Self(object)->State = nullptr;
  G_OBJECT_CLASS(bandstop_file_range_source_parent_class)->finalize(object);
}

void bandstop_file_range_source_class_init(BandstopFileRangeSourceClass* klass) {
  G_OBJECT_CLASS(klass)->finalize = Finalize;
  GstElementClass* elementClass = GST_ELEMENT_CLASS(klass);
  gst_element_class_add_static_pad_template(elementClass, &SrcTemplate);
  gst_element_class_set_static_metadata(elementClass, "File range source", "Source/File",
                                        "Reads one byte range of a file as the whole stream", "Bandstop Player");
  GstBaseSrcClass* baseClass = GST_BASE_SRC_CLASS(klass);
  baseClass->start = Start;
  baseClass->stop = Stop;
  baseClass->get_size = GetSize;
  baseClass->is_seekable = IsSeekable;
  // With fill set, the base class allocates the buffers itself and asks for each block by offset
  // and length.
  baseClass->fill = Fill;
}

}  // namespace

TGstElementRef DSMakeFileRangeSource(const std::string& name, const TByteRange& range) {
  auto* element = static_cast<GstElement*>(g_object_new(bandstop_file_range_source_get_type(), nullptr));
  if (!element) return TGstElementRef();
  // The state exists as soon as the object does, because the init function has run by then. The
  // file is not opened here, so a bad name shows up only when the element starts.
  Self(element)->State->Name = name;
  Self(element)->State->Range = range;
  return TGstElementRef::Adopt(element);
}
