/*
 * Passes the owner to QObject, which deletes the entry together with its owner.
 */
#include "TCalcObject.h"

TCalcObject::TCalcObject(QObject* owner) : QObject(owner) {}
