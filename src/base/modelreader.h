#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

// A Blockbench model file baked into one triangle list, as plain data for whoever draws it.
struct ModelMesh
{
    // x, y, z, u, v per vertex, boxes in the outliner's order.
    QList<float> vertices;
    // The texture space the boxes were unwrapped in.
    int textureWidth = 0;
    int textureHeight = 0;
    // The first texture's embedded PNG as stored, still undecoded; kept even when the file
    // is unusable otherwise, as long as it was read before the fault.
    QByteArray texturePng;
    // Why the file is unusable; empty when the mesh is.
    QString error;

    bool isValid() const { return error.isEmpty(); }
};

// Reads model files: only box-UV cubes in the outliner's groups, which only nest.
class ModelReader
{
public:
    static ModelMesh read(const QByteArray &json);
};
