#pragma once

#include "HResult.h"

// The codes a call gets when its server is gone or the connection to it broke: such a
// calculator will not answer again.
inline bool IsTransportFailure(ole::HRESULT hr)
{
    return hr == ole::RPC_S_SERVER_UNAVAILABLE || hr == ole::RPC_S_CALL_FAILED || hr == ole::RPC_E_DISCONNECTED;
}
