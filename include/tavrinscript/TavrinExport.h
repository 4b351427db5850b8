// Symbol export for the shared library. The library is built with hidden
// visibility; every class and function a host may use carries TAVRIN_API.
#pragma once

#define TAVRIN_API __attribute__((visibility("default")))
