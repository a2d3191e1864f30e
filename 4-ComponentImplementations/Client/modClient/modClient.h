// Module type modClient: on every Tick, one synchronous Pluck request, printed with its
// answer.
#pragma once

#include "ECOA.h"

struct modClient__platform_hook;  // private to the container; null in this system

struct modClient_user_context {
    int Count;  // Tick events handled so far
};

struct modClient__context {
    modClient__platform_hook* platform_hook;
    modClient_user_context user;
};

void modClient__INITIALIZE__received(modClient__context* context);
void modClient__START__received(modClient__context* context);
void modClient__STOP__received(modClient__context* context);
void modClient__SHUTDOWN__received(modClient__context* context);
void modClient__Tick__received(modClient__context* context);
