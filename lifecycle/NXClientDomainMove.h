#pragma once
// Moving a client registered with this Hubnode to another managed domain:
// the client's configuration is read here, the client is told to register
// with the target Hubnode, and once it confirmed, it is uninstalled here.
#include "platform/base/CZuString.h"
#include "platform/message/CNMessageBase.h"
