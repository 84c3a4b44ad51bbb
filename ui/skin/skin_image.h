// Skin images: the PNG strips and pictures of the client, embedded as resources addressed by id and
// resource type ("PNG", "GIF", "ICON").
#pragma once

#include <QByteArray>
#include <QImage>

#include "platform/window/window_types.h"

// The decoded image of resource `id` of this type; a null image when it is missing or cannot be decoded.
// Each image is decoded once and shared (QImage copies share the pixels).
QImage LoadPngImage(UINT id, const char *type = "PNG");
// The bytes of a resource (the GIF of the login animation); empty when missing.
QByteArray LoadResourceData(UINT id, const char *type);
