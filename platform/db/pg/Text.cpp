#include "Text.h"

#include "Libpq.h"

#include "platform/DateTime.h"
#include "platform/Decimal.h"
#include "platform/Text.h"
#include "platform/db/SqlTokenizer.h"
#include "platform/db/SqlTranslator.h"

#include <limits>

namespace vantor::db::pg {

namespace {

// Fills rowsHead and rowPieces when the tokens are INSERT ... VALUES (row)
// with every parameter in the row and nothing after it.
void FindRow(const std::vector<Token>& tokens, Text& out) {
    std::size_t i = 0;
    while (i < tokens.size() && tokens[i].IsBlank())
        ++i;
    if (i == tokens.size() || !tokens[i].IsWord("insert") || out.parameters == 0)
        return;
    std::string head;
    int depth = 0;
    for (; i < tokens.size(); ++i) {
        const Token& t = tokens[i];
        if (t.kind == TokenKind::Param)
            return;
        head += t.text;
        if (t.IsPunct('('))
            ++depth;
        else if (t.IsPunct(')'))
            --depth;
        else if (depth == 0 && t.IsWord("values"))
            break;
    }
    if (i == tokens.size())
        return;
    for (++i; i < tokens.size() && tokens[i].IsBlank(); ++i)
        head += tokens[i].text;
    if (i == tokens.size() || !tokens[i].IsPunct('('))
        return;
    std::vector<std::string> pieces(1);
    for (depth = 0; i < tokens.size(); ++i) {
        const Token& t = tokens[i];
        if (t.kind == TokenKind::Param) {
            if (t.text != "?")
                return;
            pieces.emplace_back();
            continue;
        }
        pieces.back() += t.text;
        if (t.IsPunct('('))
            ++depth;
        else if (t.IsPunct(')') && --depth == 0)
            break;
    }
    if (i == tokens.size() || static_cast<int>(pieces.size()) != out.parameters + 1)
        return;
    for (++i; i < tokens.size(); ++i)
        if (!tokens[i].IsBlank() && !tokens[i].IsPunct(';'))
            return;
    out.rowsHead = std::move(head);
    out.rowPieces = std::move(pieces);
}

} // namespace

const char* ParameterText(const Variant& value, std::string& storage) {
    switch (value.Type()) {
    case VarType::Empty:
    case VarType::Null:
        return nullptr;
    case VarType::SmallInt:
    case VarType::Integer:
    case VarType::Byte:
        storage = std::to_string(value.ToInt());
        return storage.c_str();
    case VarType::Boolean:
        storage = value.ToBool() ? "1" : "0";
        return storage.c_str();
    case VarType::Double:
    case VarType::Currency: {
        const double d = value.ToDouble();
        if (d != d)
            storage = "NaN";
        else if (d == std::numeric_limits<double>::infinity())
            storage = "Infinity";
        else if (d == -std::numeric_limits<double>::infinity())
            storage = "-Infinity";
        else
            // The decimal the double stands for (fifteen digits), which a
            // decimal column rounds at its scale as the job rounds; the
            // shortest text that reads back as the double would spell out
            // the binary error ("1.0049999999999997" rounds to 1.00).
            storage = DecimalText(d);
        return storage.c_str();
    }
    case VarType::Date:
        storage = FormatDateTime("yyyy'-'mm'-'dd hh':'nn':'ss'.'zzz", value.ToDate());
        return storage.c_str();
    default: {
        const std::string* text = value.TextPointer();
        if (!text) {
            storage = value.ToText();
            text = &storage;
        }
        // A value is sent as it is or not at all: the server takes no NUL
        // and no bytes that are not UTF-8, and a value cut or mended would
        // select or store something else than was asked.
        if (text->find('\0') != std::string::npos)
            Raise("A text value holds a NUL character, which the server cannot store");
        if (!IsValidUtf8(*text))
            Raise("A text value is not valid UTF-8: \"" + ReplaceInvalidUtf8(*text) + "\"");
        return text->c_str();
    }
    }
}

std::string Text::RowsText(std::size_t rows) const {
    std::string text = rowsHead;
    for (std::size_t r = 0; r < rows; ++r) {
        text += r ? "," : "";
        for (std::size_t i = 0; i < rowPieces.size(); ++i) {
            if (i)
                text += "$" + std::to_string(r * static_cast<std::size_t>(parameters) + i);
            text += rowPieces[i];
        }
    }
    return text;
}

Text ToPostgres(const std::string& statement) {
    Text out;
    const Translation translation = TranslateStatement(statement, Dialect::Postgres);
    bool first = true;
    const std::vector<Token> tokens = Tokenize(translation.text);
    for (const Token& t : tokens) {
        if (first && !t.IsBlank() && !t.IsPunct('(')) {
            first = false;
            out.returnsRows =
                t.IsWord("select") || t.IsWord("with") || t.IsWord("values") || t.IsWord("table");
        }
        if (t.kind == TokenKind::Param && t.text == "?")
            out.sql += "$" + std::to_string(++out.parameters);
        else
            out.sql += t.text;
    }
    FindRow(tokens, out);
    return out;
}

void RowBatch::Add(const std::vector<const char*>& row, std::uint64_t sequence) {
    for (const char* value : row) {
        if (!value) {
            starts.push_back(-1);
            continue;
        }
        starts.push_back(static_cast<std::ptrdiff_t>(values.size()));
        values.append(value).push_back('\0');
    }
    sequences.push_back(sequence);
}

std::vector<const char*> RowBatch::Texts(std::size_t first, std::size_t count) const {
    const std::size_t n = static_cast<std::size_t>(text->parameters);
    std::vector<const char*> texts;
    texts.reserve(count * n);
    for (std::size_t i = first * n; i < (first + count) * n; ++i)
        texts.push_back(starts[i] < 0 ? nullptr : values.data() + starts[i]);
    return texts;
}

} // namespace vantor::db::pg
