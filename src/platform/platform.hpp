// The narrow interface between the program and the operating system, by
// topic. Only the implementations under platform/<os>/ include OS headers.
#pragma once

#include "platform/desktop.hpp"
#include "platform/dir_stack.hpp"
#include "platform/errors.hpp"
#include "platform/files.hpp"
#include "platform/process.hpp"
#include "platform/system.hpp"
