/*
 * Wraps GStreamer calls so that TGstRef can count references without the framework's headers.
 */
#include "platform/DSPlatform.h"

#include <gst/gst.h>

void DSPlatformInitialize() {
  if (!gst_is_initialized()) gst_init(nullptr, nullptr);
}

void DSPlatformInitialize(int* argc, char*** argv) { gst_init(argc, argv); }

void* DSObjectRef(void* object) { return gst_object_ref(object); }
void DSObjectUnref(void* object) { gst_object_unref(object); }
void DSObjectSinkFloating(void* object) {
  // A reference that is not floating is already owned; ref_sink would add another that nobody
  // releases.
  if (g_object_is_floating(object)) gst_object_ref_sink(object);
}

TGstElementRef DSMakeElement(const char* factory, const char* name) {
  return TGstElementRef::Adopt(gst_element_factory_make(factory, name));
}

