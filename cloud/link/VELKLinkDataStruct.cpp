/*
 * Supplies the constructor, which passes on its parent, and the destructor.
 */
#include "VELKLinkDataStruct.h"

VELKLinkDataStruct::VELKLinkDataStruct(QObject *parent) : QObject(parent) {}

VELKLinkDataStruct::~VELKLinkDataStruct() = default;
