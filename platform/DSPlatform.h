// The media framework's handles as the rest of the program sees them, and the holder that
// keeps one reference to such an object.
//
// Outside platform/ these handles are opaque: the components pass them on (to a graph, to
// a test that looks inside), but never look into them; only platform/ includes the media
// framework's headers. The declarations below are the framework's own type names, so code
// that does include those headers (the platform, the tests) uses the same types.
#pragma once

#include <utility>

typedef struct _GstObject GstObject;
typedef struct _GstElement GstElement;
typedef struct _GstPipeline GstPipeline;
typedef struct _GstPad GstPad;
typedef struct _GstBus GstBus;
typedef struct _GstMessage GstMessage;
typedef struct _GstBuffer GstBuffer;
typedef struct _GstCaps GstCaps;
typedef struct _GstClock GstClock;
typedef struct _GstDevice GstDevice;
typedef struct _GError GError;

// Starts the media framework once per process (later calls do nothing). Given the program's
// arguments, the framework takes its own options out of them first.
void DSPlatformInitialize();
void DSPlatformInitialize(int* argc, char*** argv);

// Reference counting of the framework's objects, for TGstRef.
void* DSObjectRef(void* object);
void DSObjectUnref(void* object);
// Takes over a floating reference (the object's first, not yet owned); other references
// are left as they are.
void DSObjectSinkFloating(void* object);

// Holds one reference to a media framework object (element, pad, pipeline, ...). Copying
// adds a reference.
template <typename T>
class TGstRef {
 public:
  TGstRef() = default;
  // Takes over a reference the caller owns (a floating reference is sunk first).
  static TGstRef Adopt(T* p) {
    TGstRef r;
    if (p) DSObjectSinkFloating(p);
    r.FPtr = p;
    return r;
  }
  // Adds a reference of its own.
  static TGstRef Share(T* p) {
    TGstRef r;
    if (p) r.FPtr = static_cast<T*>(DSObjectRef(p));
    return r;
  }
  TGstRef(const TGstRef& o) : FPtr(o.FPtr ? static_cast<T*>(DSObjectRef(o.FPtr)) : nullptr) {}
  TGstRef(TGstRef&& o) noexcept : FPtr(std::exchange(o.FPtr, nullptr)) {}
  TGstRef& operator=(TGstRef o) noexcept {
    std::swap(FPtr, o.FPtr);
    return *this;
  }
  ~TGstRef() { Reset(); }
  void Reset() {
    if (FPtr) DSObjectUnref(std::exchange(FPtr, nullptr));
  }
  T* Get() const { return FPtr; }
  T* operator->() const { return FPtr; }
  explicit operator bool() const { return FPtr != nullptr; }

 private:
  T* FPtr = nullptr;
};
using TGstElementRef = TGstRef<GstElement>;
using TGstPadRef = TGstRef<GstPad>;

// A new element of the named kind, held (its floating reference sunk); empty when the
// framework has no such element. An empty name lets the framework name it.
TGstElementRef DSMakeElement(const char* factory, const char* name = nullptr);
// The element's name ("" for none).
const char* DSElementName(GstElement* element);
