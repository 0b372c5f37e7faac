// A small owner component for the graph holder tests: records every graph event with the
// thread it arrived on and whether its message was still alive when the handler ran.
#pragma once

#include <gst/gst.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "graph/DSGraphProperty.h"

struct TRecordedEvent {
  long Code = 0;
  intptr_t P1 = 0;
  intptr_t P2 = 0;
  std::thread::id Thread;
  bool MessageAlive = false;
  std::string ErrorText;
};

class TGraphTestOwner : public TLPComponent {
 public:
  TGraphTestOwner() : Graph(this, [this](long c, intptr_t p1, intptr_t p2) { OnGraphEvent(c, p1, p2); }) {
    SetName("owner");
    DefineChild("Graph", &Graph);
  }
  std::string ClassName() const override { return "TGraphTestOwner"; }

  TDSGraph Graph;
  std::vector<TRecordedEvent> Events;
  std::function<void(long)> OnEvent;  // runs after recording

 private:
  void OnGraphEvent(long code, intptr_t p1, intptr_t p2) {
    TRecordedEvent e{code, p1, p2, std::this_thread::get_id(), false, {}};
    if (Graph.MediaEvents()) {
      e.MessageAlive = Graph.MediaEvents()->Message(p1) != nullptr;
      e.ErrorText = Graph.MediaEvents()->ErrorText(p1);
    }
    Events.push_back(e);
    if (OnEvent) OnEvent(code);
  }
};

// Counts the finalisations of a message (to prove it is released exactly once).
struct TMessageFinalizeCounter {
  int Count = 0;
  void Watch(GstMessage* m) {
    gst_mini_object_weak_ref(GST_MINI_OBJECT(m), [](gpointer d, GstMiniObject*) { ++static_cast<TMessageFinalizeCounter*>(d)->Count; }, this);
  }
};

// Makes an element, aborting the test program when the factory is missing.
inline GstElement* MakeElement(const char* factory, const char* name = nullptr) {
  GstElement* e = gst_element_factory_make(factory, name);
  if (!e) g_error("element factory %s is missing", factory);
  return e;
}
