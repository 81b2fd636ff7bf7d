#pragma once

#include "TypeLibrary.h"

#include <QByteArray>
#include <QString>

namespace ole {

// Reads a library description from JSON and checks it; ETypeLibError says what is
// wrong and where. The format:
//
// { "libid": "{...}", "name": "Lib", "helpString": "...", "version": "1.0", "lcid": 0,
//   "targetPlatform": "win32", "helpFile": "", "helpContext": 0,
//   "imports": [ { "libid": "{00020430-0000-0000-C000-000000000046}", "name": "stdole",
//                  "version": "2.0" } ],
//   "types": [
//     { "kind": "interface", "iid": "{...}", "name": "IThing", "version": "1.0",
//       "flags": ["hidden", "dual", "oleautomation", "dispatchable"],
//       "helpString": "...", "parent": "IDispatch",
//       "functions": [
//         { "name": "Size", "dispId": 1, "kind": "propget", "slot": 7, "helpString": "",
//           "params": [ { "name": "Size", "type": "VT_I4", "flags": ["out", "retval"] } ] },
//         { "name": "Size", "dispId": 1, "kind": "propput", "slot": 8,
//           "params": [ { "name": "", "type": "VT_I4", "flags": ["in"] } ] } ] },
//     { "kind": "coclass", "clsid": "{...}", "name": "Thing", "version": "1.0",
//       "flags": ["cancreate"], "helpString": "...",
//       "interfaces": [ { "name": "IThing", "default": true } ] } ] }
//
// Optional: helpString, helpFile, helpContext, lcid, targetPlatform, imports, flags,
// params, a parameter's name. kind is "method", "propget" or "propput"; types are the
// VT_ names. Checked: every GUID, version and type; slots follow each other from the
// parent's end (7 below IDispatch), each used once; a dispatch id names one member, a
// get and a put of a property share one and agree on the value's type; a get ends in
// an out retval parameter, a put in an in parameter; names unique; a coclass names
// interfaces declared before it and at most one default.
TypeLibrary LoadTypeLibrary(const QByteArray& json);
// From a file or a Qt resource (":/..."); the file name leads every error text.
TypeLibrary LoadTypeLibraryFile(const QString& path);

} // namespace ole
