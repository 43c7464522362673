#pragma once

#include <cstdlib>
#include <optional>
#include <string>

namespace quorvale::testing
{

// Sets an environment variable for one test and puts the old value back afterwards (the audio
// library reads the sound server's address from it, the settings the locale's language).
class ScopedEnvironment
{
public:
    ScopedEnvironment(std::string nameIn, const std::string& value)
        : ScopedEnvironment(std::move(nameIn), value.c_str())
    {
    }
    // A null value unsets the variable for the test.
    ScopedEnvironment(std::string nameIn, const char* value) : name(std::move(nameIn))
    {
        if (const char* old = std::getenv(name.c_str()))
            previous = old;
        if (value != nullptr)
            setenv(name.c_str(), value, 1);
        else
            unsetenv(name.c_str());
    }
    ~ScopedEnvironment()
    {
        if (previous)
            setenv(name.c_str(), previous->c_str(), 1);
        else
            unsetenv(name.c_str());
    }
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

private:
    std::string name;
    std::optional<std::string> previous;
};

} // namespace quorvale::testing
