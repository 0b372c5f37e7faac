/*
 * Turns description text into live objects in three passes. TLexer cuts the text into tokens that
 * carry their line, TParser descends recursively through them and builds a TStoredObject tree, and
 * TReader walks that tree, creating objects and applying values. The tree is complete before the
 * root is touched, so a syntax error changes nothing. TReader records each object beside its
 * stored node in FCreated, because event bindings and Loaded calls need a second walk once all
 * objects exist.
 */
#include "framework/DescriptionReader.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>

#include "framework/LPComponent.h"
#include "framework/OWPins.h"
#include "framework/SLExceptions.h"

namespace {

struct TToken {
  enum class TType { Ident, Integer, Float, String, Symbol, End };
  TType Type = TType::End;
  std::string Text;
  int Line = 0;
};

// Keeps a reference to the text, so the text must outlive it. TParser still uses it after lexing,
// to report its own errors under the same source name.
class TLexer {
 public:
  TLexer(const std::string& text, std::string source) : FText(text), FSource(std::move(source)) {}

  [[noreturn]] void Fail(int line, const std::string& msg) const {
    throw ESLException(FSource + ": line " + std::to_string(line) + ": " + msg);
  }

  std::vector<TToken> Tokens() {
    std::vector<TToken> out;
    size_t i = 0;
    int line = 1;
    const size_t n = FText.size();
    while (i < n) {
      char c = FText[i];
      if (c == '\n') {
        ++line;
        ++i;
      } else if (std::isspace(static_cast<unsigned char>(c))) {
        ++i;
      } else if (c == '#') {
        while (i < n && FText[i] != '\n') ++i;
      } else if (c == '"') {
        TToken t{TToken::TType::String, "", line};
        ++i;
        for (;;) {
          // A string must close on its own line, so the error names the line of the opening quote
          // and the line count stays right.
          if (i >= n || FText[i] == '\n') Fail(line, "unterminated string");
          char d = FText[i++];
          if (d == '"') break;
          if (d == '\\') {
            if (i >= n) Fail(line, "unterminated string");
            char e = FText[i++];
            if (e == 'n') t.Text += '\n';
            else if (e == '"' || e == '\\') t.Text += e;
            else Fail(line, std::string("unknown escape \\") + e);
          } else {
            t.Text += d;
          }
        }
        out.push_back(t);
      } else if (std::isdigit(static_cast<unsigned char>(c)) ||
                 ((c == '-' || c == '+') && i + 1 < n && std::isdigit(static_cast<unsigned char>(FText[i + 1])))) {
        size_t start = i++;
        bool isFloat = false;
        // Letters are swallowed too, so 12ab becomes one token that fails as a bad number instead
        // of a number followed by a name. A sign is taken only after e or E: 1e-3 is one token,
        // while 1-3 becomes 1 and -3.
        while (i < n && (std::isalnum(static_cast<unsigned char>(FText[i])) || FText[i] == '.' ||
                         ((FText[i] == '-' || FText[i] == '+') && (FText[i - 1] == 'e' || FText[i - 1] == 'E')))) {
          if (FText[i] == '.' || FText[i] == 'e' || FText[i] == 'E') isFloat = true;
          ++i;
        }
        const std::string number = FText.substr(start, i - start);
        // In hexadecimal an e is a digit: 0x1E was marked as a float above and goes back to
        // Integer here. 0x1.8 stays Float, and the parser refuses it.
        if (number.find_first_of("xX") != std::string::npos) isFloat = number.find('.') != std::string::npos;
        out.push_back({isFloat ? TToken::TType::Float : TToken::TType::Integer, number, line});
      } else if (std::isalpha(static_cast<unsigned char>(c)) || c == '_') {
        // Dots belong to the name, so OutputPin.SinkPins is one Ident token. Words such as object,
        // end and True are Ident tokens too; the parser tells them apart.
        size_t start = i;
        while (i < n && (std::isalnum(static_cast<unsigned char>(FText[i])) || FText[i] == '_' || FText[i] == '.')) ++i;
        out.push_back({TToken::TType::Ident, FText.substr(start, i - start), line});
      } else if (std::string("=:[],<>()@").find(c) != std::string::npos) {
        out.push_back({TToken::TType::Symbol, std::string(1, c), line});
        ++i;
      } else {
        Fail(line, std::string("unexpected character '") + c + "'");
      }
    }
    // The closing End token lets the parser look ahead without a bounds check, and gives errors
    // about a missing 'end' the last line.
    out.push_back({TToken::TType::End, "", line});
    return out;
  }

 private:
  const std::string& FText;
  std::string FSource;
};

class TParser {
 public:
  TParser(std::vector<TToken> tokens, const TLexer& lexer) : FTokens(std::move(tokens)), FLexer(lexer) {}

  TStoredObject Document() {
    TStoredObject root = Object();
    if (Peek().Type != TToken::TType::End) FLexer.Fail(Peek().Line, "text after the last 'end'");
    return root;
  }

 private:
  const TToken& Peek() const { return FTokens[FPos]; }
  // Stays on the End token once it is reached, so FPos remains a valid index however often this is
  // called.
  const TToken& Next() { return FTokens[FPos < FTokens.size() - 1 ? FPos++ : FPos]; }
  bool IsSymbol(const char* s) const { return Peek().Type == TToken::TType::Symbol && Peek().Text == s; }
  bool IsWord(const char* s) const { return Peek().Type == TToken::TType::Ident && Peek().Text == s; }
  void Expect(const char* s) {
    if (!IsSymbol(s)) FLexer.Fail(Peek().Line, std::string("expected '") + s + "'" + Found());
    Next();
  }
  std::string Found() const {
    return Peek().Type == TToken::TType::End ? ", found the end of the text" : ", found '" + Peek().Text + "'";
  }
  std::string Identifier(const char* what) {
    if (Peek().Type != TToken::TType::Ident) FLexer.Fail(Peek().Line, std::string("expected ") + what + Found());
    return Next().Text;
  }

  TStoredObject Object() {
    if (!IsWord("object")) FLexer.Fail(Peek().Line, "expected 'object'" + Found());
    TNest nest(*this, Peek().Line);
    TStoredObject obj;
    obj.Line = Next().Line;
    obj.Name = Identifier("an object name");
    Expect(":");
    obj.ClassName = Identifier("a class name");
    for (;;) {
      if (IsWord("end")) {
        Next();
        return obj;
      }
      if (IsWord("object")) {
        obj.Children.push_back(Object());
        continue;
      }
      if (Peek().Type == TToken::TType::End) FLexer.Fail(Peek().Line, "missing 'end' of object " + obj.Name);
      obj.Properties.push_back(Property());
    }
  }

  TStoredProperty Property() {
    TStoredProperty p;
    p.Line = Peek().Line;
    p.Name = Identifier("a property name");
    Expect("=");
    p.Value = Value();
    return p;
  }

  // Guards the recursion against absurdly deep nesting.
  struct TNest {
    TParser& P;
    explicit TNest(TParser& p, int line) : P(p) {
      if (++P.FDepth > MaxDepth) P.FLexer.Fail(line, "nested too deeply");
    }
    ~TNest() { --P.FDepth; }
  };
  // Objects and values share this depth: the root counts 1, a list in its property 2 and a number
  // in that list 3. The 65th level raises the error.
  static constexpr int MaxDepth = 64;

  TStoredValue Value() {
    const TToken& t = Peek();
    TNest nest(*this, t.Line);
    TStoredValue v;
    v.Line = t.Line;
    switch (t.Type) {
      case TToken::TType::Integer: {
        // Decimal, or hexadecimal after 0x; leading zeros are still decimal.
        const std::string& text = t.Text;
        size_t digits = (text[0] == '-' || text[0] == '+') ? 1 : 0;
        int base = 10;
        // Base 0 would read 010 as octal 8, so the base is chosen here: 010 gives 10 and -0x10
        // gives -16. A bare 0x has no digit after it, stays decimal and fails at the x.
        if (text.size() > digits + 2 && text[digits] == '0' && (text[digits + 1] == 'x' || text[digits + 1] == 'X'))
          base = 16;
        char* end = nullptr;
        // strtoll sets errno on overflow but does not clear it on success, so an old ERANGE would
        // reject a good number.
        errno = 0;
        v.Kind = TStoredValue::TKind::Integer;
        v.Integer = std::strtoll(text.c_str(), &end, base);
        if (*end) FLexer.Fail(t.Line, "bad number '" + text + "'");
        if (errno == ERANGE) FLexer.Fail(t.Line, "number out of range '" + text + "'");
        Next();
        return v;
      }
      case TToken::TType::Float: {
        char* end = nullptr;
        errno = 0;
        v.Kind = TStoredValue::TKind::Float;
        v.Float = std::strtold(t.Text.c_str(), &end);
        if (*end || t.Text.find_first_of("xX") != std::string::npos) FLexer.Fail(t.Line, "bad number '" + t.Text + "'");
        // ERANGE may also report underflow. A value too small to represent, such as 1e-9999, is
        // accepted as the result near zero, while overflow gives a huge value and fails.
        if (errno == ERANGE && (v.Float > 1 || v.Float < -1))
          FLexer.Fail(t.Line, "number out of range '" + t.Text + "'");
        Next();
        return v;
      }
      case TToken::TType::String:
        v.Kind = TStoredValue::TKind::String;
        v.Text = Next().Text;
        return v;
      case TToken::TType::Ident:
        if (t.Text == "True" || t.Text == "False") {
          v.Kind = TStoredValue::TKind::Boolean;
          v.Boolean = Next().Text == "True";
          return v;
        }
        if (t.Text == "data") {
          Next();
          v.Kind = TStoredValue::TKind::Data;
          Expect("(");
          v.Data.first = StringValue();
          Expect(",");
          v.Data.second = StringValue();
          Expect(")");
          return v;
        }
        v.Kind = TStoredValue::TKind::Identifier;
        v.Text = Next().Text;
        return v;
      case TToken::TType::Symbol:
        if (t.Text == "@") {
          Next();
          v.Kind = TStoredValue::TKind::Method;
          v.Text = Identifier("a handler name");
          return v;
        }
        if (t.Text == "[") {
          Next();
          v.Kind = TStoredValue::TKind::List;
          // An empty list is allowed, but a comma must be followed by a value: [1,] fails on the
          // closing bracket.
          if (!IsSymbol("]")) {
            for (;;) {
              v.Items.push_back(Value());
              if (IsSymbol("]")) break;
              Expect(",");
            }
          }
          Expect("]");
          return v;
        }
        if (t.Text == "<") {
          Next();
          v.Kind = TStoredValue::TKind::Collection;
          while (IsWord("item")) {
            Next();
            std::vector<TStoredProperty> props;
            while (!IsWord("end")) {
              if (Peek().Type == TToken::TType::End) FLexer.Fail(Peek().Line, "missing 'end' of item");
              props.push_back(Property());
            }
            Next();
            v.Collection.push_back(std::move(props));
          }
          Expect(">");
          return v;
        }
        break;
      case TToken::TType::End:
        break;
    }
    FLexer.Fail(t.Line, "expected a value" + Found());
  }

  std::string StringValue() {
    if (Peek().Type != TToken::TType::String) FLexer.Fail(Peek().Line, "expected a string" + Found());
    return Next().Text;
  }

  std::vector<TToken> FTokens;
  size_t FPos = 0;
  int FDepth = 0;
  const TLexer& FLexer;
};

// Stored points into the parsed tree, so the tree has to stay in place until the last event is
// bound.
struct TCreated {
  TLPStreamable* Object;
  const TStoredObject* Stored;
  TLPStreamRoot* Root;
};

class TReader {
 public:
  TReader(TLPStreamRoot& root, std::string source) : FRoot(root), FSource(std::move(source)) {}

  void Run(const TStoredObject& doc) {
    {
      // Components constructed on this thread while the scope lives start as loading, which holds
      // back their ComponentReady until Loaded. The scope closes before the event bindings and
      // Loaded calls, so components made during those are not held back by this read.
      TLPComponent::TLoadingScope loading;
      FRoot.SetStoredName(doc.Name);
      ApplyValues(FRoot, doc);
      FCreated.push_back({&FRoot, &doc, &FRoot});
      CreateChildren(FRoot, doc);
      // Links to pins that became known only by name after they were read.
      try {
        TOWPin::ResolvePlaceholders();
      } catch (const std::exception& e) {
        Fail(doc.Line, std::string("linking pins: ") + e.what());
      }
    }
    // Bound after all setters have run, so no handler bound here can fire on a half-read tree.
    for (const auto& c : FCreated) BindEvents(*c.Object, *c.Stored);
    // Children first, in creation order; the root last.
    for (size_t i = 1; i < FCreated.size(); ++i) FCreated[i].Object->Loaded();
    // Index 0 of FCreated is the root, which the loop skips. With an object A holding B, followed
    // by C, the calls go A, B, C, root.
    FRoot.Loaded();
  }

 private:
  [[noreturn]] void Fail(int line, const std::string& msg) const {
    throw ESLException(FSource + ": line " + std::to_string(line) + ": " + msg);
  }

  // Goes depth first: a child is named, gets its values and enters FCreated before its own
  // children are created, so its setters run with its name set but without its children.
  void CreateChildren(TLPStreamRoot& parent, const TStoredObject& stored) {
    for (const auto& child : stored.Children) {
      TLPStreamable* obj = nullptr;
      try {
        obj = parent.CreateChild(child.ClassName, child.Name);
      } catch (const std::exception& e) {
        Fail(child.Line, "creating " + child.Name + " (" + child.ClassName + "): " + e.what());
      }
      if (!obj) Fail(child.Line, "unknown class " + child.ClassName + " of object " + child.Name);
      obj->SetStoredName(child.Name);
      ApplyValues(*obj, child);
      FCreated.push_back({obj, &child, &parent});
      if (!child.Children.empty()) {
        auto* nested = dynamic_cast<TLPStreamRoot*>(obj);
        if (!nested) Fail(child.Children.front().Line, child.Name + " cannot hold objects");
        CreateChildren(*nested, child);
      }
    }
  }

  void ApplyValues(TLPStreamable& obj, const TStoredObject& stored) {
    for (const auto& p : stored.Properties) {
      if (p.Value.Kind == TStoredValue::TKind::Method) continue;
      try {
        ApplyStoredProperty(obj, p, stored.Name);
      } catch (const ESLException& e) {
        throw ESLException(FSource + ": " + e.what());
      }
    }
  }

  void BindEvents(TLPStreamable& obj, const TStoredObject& stored) {
    for (const auto& p : stored.Properties) {
      if (p.Value.Kind != TStoredValue::TKind::Method) continue;
      // Handlers are looked up on the top root, even for events of objects inside a nested root.
      TNotifyEvent handler = FRoot.FindMethod(p.Value.Text);
      if (!handler) Fail(p.Line, "unknown handler " + p.Value.Text);
      if (!obj.BindEvent(p.Name, handler)) Fail(p.Line, "unknown event " + p.Name + " of " + stored.Name);
    }
  }

  TLPStreamRoot& FRoot;
  std::string FSource;
  std::vector<TCreated> FCreated;
};

}  // namespace

TStoredObject TLPDescriptionReader::Parse(const std::string& text, const std::string& sourceName) {
  TLexer lexer(text, sourceName);
  TParser parser(lexer.Tokens(), lexer);
  return parser.Document();
}

// An error during Run is not rolled back: nothing here removes the objects already created or
// restores the values already replaced.
void TLPDescriptionReader::Read(TLPStreamRoot& root, const std::string& text, const std::string& sourceName) {
  TStoredObject doc = Parse(text, sourceName);
  TReader(root, sourceName).Run(doc);
}
