#pragma once
// The Remote Desktop client's addin API (cchannel.h). Its declarations are
// written with _stdcall, which mingw-w64 defines only with the GNU
// extensions of the language on; the tree builds without them.

#include <windows.h>

#ifndef _stdcall
#define _stdcall __stdcall
#endif
#include <cchannel.h>
