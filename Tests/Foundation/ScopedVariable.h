/*
 * Saves a variable's old value on construction and puts it back on destruction.
 */
#pragma once

#include <cstdlib>
#include <optional>
#include <string>

/// Sets (or with nullptr unsets) an environment variable until scope exit.
class ScopedVariable {
public:
    ScopedVariable(const char* name, const char* value) : name_(name) {
        // Copied before the change, since the pointer from getenv may not survive it.
        if (const char* old = std::getenv(name))
            saved_ = old;
        value ? ::setenv(name, value, 1) : ::unsetenv(name);
    }
    ~ScopedVariable() { saved_ ? ::setenv(name_, saved_->c_str(), 1) : ::unsetenv(name_); }
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;

private:
    // Only the pointer is kept, so the name must outlive the object.
    const char* name_;
    std::optional<std::string> saved_;
};
