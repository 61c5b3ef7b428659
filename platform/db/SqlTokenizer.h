// A tokenizer for statement texts.  It respects quoted strings ('...' with ''
// inside), quoted identifiers ("..." and [...]), comments (-- to the end of
// the line and /* ... */), so that rewriting and parameter search never look
// inside them.  Joining the texts of all tokens gives the input back.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vantor::db {

enum class TokenKind {
    Space,   // blanks, tabs, line breaks
    Comment, // -- ... or /* ... */
    String,  // '...' (also N'...')
    Ident,   // quoted identifier: "..." or [...]
    Word,    // unquoted identifier or keyword
    Number,
    Variable, // @@name or @name
    Param,    // ? or ?NNN, or :name
    Punct,    // one operator or punctuation mark (<=, >=, <>, !=, || as one)
};

struct Token {
    TokenKind kind;
    std::string text;

    bool IsWord(std::string_view word) const; // a Word equal to word ignoring case
    bool IsPunct(char c) const {
        return kind == TokenKind::Punct && text.size() == 1 && text[0] == c;
    }
    bool IsBlank() const { return kind == TokenKind::Space || kind == TokenKind::Comment; }
    // The identifier's name without quotes or brackets (Word or Ident).
    std::string Name() const;
};

// Splits text into tokens.  Raises EConvertError for an unterminated string,
// quoted identifier or comment.  With colonParams, ":name" is a Param token.
std::vector<Token> Tokenize(std::string_view text, bool colonParams = false);

std::string JoinTokens(const std::vector<Token>& tokens);

} // namespace vantor::db
