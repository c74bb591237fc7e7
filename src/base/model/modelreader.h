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
    // Unusable because it draws more than ModelReader::MAX_CUBE_REFERENCES cubes.
    bool tooManyCubes = false;

    bool isValid() const { return error.isEmpty(); }
};

// Reads model files: only box-UV cubes in the outliner's groups, which only nest.
class ModelReader
{
public:
    // Cubes drawn at most, counting every time the outliner names one: a character has a few
    // hundred, and the server stores no model that draws more.
    static constexpr int MAX_CUBE_REFERENCES = 4096;

    static ModelMesh read(const QByteArray &json);
};
