// Reads a stored description: a human-readable text of nested objects with ordered
// properties, lists, collections, two-string data values and event bindings.
//
//   object Form1: TForm1
//     Caption = "Player"                      string (\" and \\ escapes)
//     Left = 248                              integer; 1.5 is a number
//     BorderIcons = [biSystemMenu, biMinimize] list
//     OutputPin.SinkPins = ["Form1.band1.InputPin"]
//     Graph.AdditionalFilters = <
//       item
//         Data = data("moniker", "Name")
//       end
//     >
//     OnClick = @CheckBox2Click               event binding, applied after all values
//     object Label1: TLabel
//     end
//   end
//
// Objects are created by class name in stored order and named; their properties are
// applied through their setters in stored order; then the event bindings; then every
// object gets its loaded notification (the root last). Errors name the line.
#pragma once

#include <string>
#include <vector>

#include "framework/LPStreamable.h"

struct TStoredObject {
  std::string Name;
  std::string ClassName;
  int Line = 0;
  std::vector<TStoredProperty> Properties;
  std::vector<TStoredObject> Children;
};

class TLPDescriptionReader {
 public:
  // Parses a description; malformed text raises ESLException "<source>: line N: ...".
  static TStoredObject Parse(const std::string& text, const std::string& sourceName = "description");
  // Reads a description into root.
  static void Read(TLPStreamRoot& root, const std::string& text, const std::string& sourceName = "description");
};
