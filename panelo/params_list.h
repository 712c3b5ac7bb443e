#pragma once

#include <QMap>
#include <QMetaType>
#include <QString>

// The record of one device the search found: "WithError", "Model", "Port", "Baudrate", "Info", "Parity".
using ParamsList = QMap<QString, QString>;

// Registers the type under the name "ParamsList", which queued signals carrying a record need.
void registerParamsList();
