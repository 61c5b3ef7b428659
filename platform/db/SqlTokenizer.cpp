/*
 * Splits a statement text into tokens in one pass from left to right. At each position Tokenize
 * picks the token kind from the current character and the one after it, searches for the token's
 * end and hands that to push, which stores the slice and moves the position there. No character is
 * skipped, so JoinTokens can rebuild the input exactly. The branches are tried in order: comments,
 * N'...' strings and numbers such as .5 must come before the word and punctuation branches, which
 * would otherwise take their first character.
 */
#include "SqlTokenizer.h"

#include "platform/Errors.h"
#include "platform/Text.h"

#include <cctype>

namespace vantor::db {

namespace {

// The cast keeps isalpha within its allowed range, since char may be signed. Bytes from 0x80 up
// count as letters, so a UTF-8 name is not cut in the middle of a character.
bool IsWordStart(char c) {
    unsigned char u = static_cast<unsigned char>(c);
    return std::isalpha(u) || c == '_' || c == '$' || c == '#' || u >= 0x80;
}

bool IsWordChar(char c) {
    return IsWordStart(c) || std::isdigit(static_cast<unsigned char>(c));
}

} // namespace

bool Token::IsWord(std::string_view word) const {
    return kind == TokenKind::Word && SameText(text, word);
}

// Strips one character at each end of a quoted name: [Order Lines] gives Order Lines.
std::string Token::Name() const {
    if (kind == TokenKind::Ident && text.size() >= 2)
        return text.substr(1, text.size() - 2);
    return text;
}

std::vector<Token> Tokenize(std::string_view text, bool colonParams) {
    std::vector<Token> tokens;
    std::size_t i = 0;
    const std::size_t n = text.size();
    auto push = [&](TokenKind kind, std::size_t end) {
        tokens.push_back({kind, std::string(text.substr(i, end - i))});
        i = end;
    };
    while (i < n) {
        const char c = text[i];
        // Past the end next is '\0', which matches none of the tests below, so they need no length
        // check of their own.
        const char next = i + 1 < n ? text[i + 1] : '\0';
        if (static_cast<unsigned char>(c) <= ' ') {
            std::size_t j = i;
            while (j < n && static_cast<unsigned char>(text[j]) <= ' ')
                ++j;
            push(TokenKind::Space, j);
        } else if (c == '-' && next == '-') {
            // The line break is left out of the comment and begins the Space token that follows.
            std::size_t j = text.find('\n', i);
            push(TokenKind::Comment, j == std::string_view::npos ? n : j);
        } else if (c == '/' && next == '*') {
            std::size_t j = text.find("*/", i + 2);
            if (j == std::string_view::npos)
                throw EConvertError("Unterminated comment in statement");
            push(TokenKind::Comment, j + 2);
        } else if (c == '\'' || ((c == 'N' || c == 'n') && next == '\'')) {
            std::size_t j = c == '\'' ? i + 1 : i + 2;
            while (true) {
                if (j >= n)
                    throw EConvertError("Unterminated string in statement");
                if (text[j] == '\'') {
                    // A doubled quote stands for one quote inside the text: 'it''s' stays a single
                    // token.
                    if (j + 1 < n && text[j + 1] == '\'') {
                        j += 2;
                        continue;
                    }
                    break;
                }
                ++j;
            }
            push(TokenKind::String, j + 1);
        } else if (c == '"' || c == '[') {
            const char close = c == '"' ? '"' : ']';
            std::size_t j = text.find(close, i + 1);
            if (j == std::string_view::npos)
                throw EConvertError("Unterminated quoted name in statement");
            push(TokenKind::Ident, j + 1);
        } else if (std::isdigit(static_cast<unsigned char>(c)) ||
                   (c == '.' && std::isdigit(static_cast<unsigned char>(next)))) {
            std::size_t j = i;
            while (j < n && (std::isdigit(static_cast<unsigned char>(text[j])) || text[j] == '.'))
                ++j;
            if (j < n && (text[j] == 'e' || text[j] == 'E')) {
                // The exponent is taken if a digit follows: 1e-5 is one Number, while 1e gives the
                // Number 1 and the Word e.
                std::size_t k = j + 1;
                if (k < n && (text[k] == '+' || text[k] == '-'))
                    ++k;
                if (k < n && std::isdigit(static_cast<unsigned char>(text[k]))) {
                    j = k;
                    while (j < n && std::isdigit(static_cast<unsigned char>(text[j])))
                        ++j;
                }
            }
            push(TokenKind::Number, j);
        } else if (IsWordStart(c)) {
            std::size_t j = i;
            while (j < n && IsWordChar(text[j]))
                ++j;
            push(TokenKind::Word, j);
        } else if (c == '@') {
            std::size_t j = i + 1;
            if (j < n && text[j] == '@')
                ++j;
            while (j < n && IsWordChar(text[j]))
                ++j;
            push(TokenKind::Variable, j);
        } else if (c == '?') {
            std::size_t j = i + 1;
            while (j < n && std::isdigit(static_cast<unsigned char>(text[j])))
                ++j;
            push(TokenKind::Param, j);
        } else if (colonParams && c == ':' && IsWordChar(next)) {
            std::size_t j = i + 1;
            while (j < n && IsWordChar(text[j]))
                ++j;
            push(TokenKind::Param, j);
        } else {
            // At the last character substr yields one character, which equals none of the pairs.
            std::string_view two = text.substr(i, 2);
            if (two == "<=" || two == ">=" || two == "<>" || two == "!=" || two == "||" ||
                two == "==")
                push(TokenKind::Punct, i + 2);
            else
                push(TokenKind::Punct, i + 1);
        }
    }
    return tokens;
}

std::string JoinTokens(const std::vector<Token>& tokens) {
    std::string out;
    for (const Token& t : tokens)
        out += t.text;
    return out;
}

} // namespace vantor::db
