#pragma once

#include <cstdlib>
#include <optional>
#include <string>

namespace quorvale::testing
{

// Sets an environment variable for one test and puts the old value back afterwards. The audio
// library reads the sound server's address from the environment each time it connects.
class ScopedEnvironment
{
public:
    ScopedEnvironment(std::string nameIn, const std::string& value) : name(std::move(nameIn))
    {
        if (const char* old = std::getenv(name.c_str()))
            previous = old;
        setenv(name.c_str(), value.c_str(), 1);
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
