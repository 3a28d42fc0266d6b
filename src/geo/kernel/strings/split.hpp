#pragma once
// Splitting text at any of a set of delimiter characters, keeping the empty pieces (every delimiter ends a piece) or
// dropping them (only the runs between delimiters), into vectors, ordered sets, hash sets or hash maps (pieces
// alternating between keys and values). Pieces are added to what the container already holds.

#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace geo {

// With a limit n > 0, at most n pieces: the last holds the rest of the text unsplit.
void SplitStringAllowEmpty(const std::string &text, const char *delimiters, std::vector<std::string> *out,
                           int limit = 0);
void SplitStringAllowEmpty(const std::string &text, const char *delimiters, std::set<std::string> *out);
void SplitStringAllowEmpty(const std::string &text, const char *delimiters, std::unordered_set<std::string> *out);
void SplitStringAllowEmpty(const std::string &text, const char *delimiters,
                           std::unordered_map<std::string, std::string> *out);

void SplitStringUsing(const std::string &text, const char *delimiters, std::vector<std::string> *out);
void SplitStringUsing(const std::string &text, const char *delimiters, std::set<std::string> *out);
void SplitStringUsing(const std::string &text, const char *delimiters, std::unordered_set<std::string> *out);
void SplitStringUsing(const std::string &text, const char *delimiters,
                      std::unordered_map<std::string, std::string> *out);

}  // namespace geo
