/*
 * Builds simple meshes in memory and writes models and textures to disk. The shape makers start
 * from makeMesh, append vertices through addVertex and then the triangle indices; addLodMesh hangs
 * a finished mesh into a node tree, which saveModel stores. Both image formats share writePixels
 * and differ in header and row order. Indices are 16 bits wide, so a mesh has room for at most
 * 65536 vertices.
 */
#include "ModelBuilder.h"

#include <cmath>
#include <fstream>
#include <iostream>
#include <vector>

#include "Exception.h"
#include "FileReplacement.h"

namespace tools
{
// The three arrays grow together, so one index addresses a vertex in all of them. Texture
// coordinate set 0 must already exist.
void addVertex(ovm::Mesh& mesh, const Vector& position, const Vector& normal, const Vector2d& uv)
{
    mesh.getVertexData().push_back(position);
    mesh.getNormalData().push_back(normal);
    mesh.getTexCoordData()[0].push_back(uv);
}

// A mesh's name is the shader pair that draws it; empty means "default".
std::unique_ptr<ovm::Mesh> makeMesh(const std::string& texture, float specularity, std::uint32_t hardness)
{
    auto mesh = std::make_unique<ovm::Mesh>();
    mesh->setTextureName(texture);
    mesh->setFlags(ovm::OVF_LIGHTING | ovm::OVF_TWO_SIDED);
    // Creates the set that addVertex writes to.
    mesh->getTexCoordData().resize(1);
    ovm::Material material;
    material.specular_ = Color(specularity, specularity, specularity, 1.0f);
    material.hardness_ = hardness;
    mesh->setMaterial(material);
    return mesh;
}

// An axis-aligned box centred on the origin; each face has its own four
// vertices so that its normals are flat.
std::unique_ptr<ovm::Mesh> makeBox(const std::string& texture, const Vector& size, const Vector& centre)
{
    auto mesh = makeMesh(texture, 0.2f, 16);
    const Vector h = size * 0.5f;
    const Vector normals[6] = {Vector(1, 0, 0),  Vector(-1, 0, 0), Vector(0, 1, 0),
                               Vector(0, -1, 0), Vector(0, 0, 1),  Vector(0, 0, -1)};
    for (const Vector& n : normals)
    {
        // Two axes spanning the face, chosen so that u x v = n (counter-clockwise
        // seen from outside).
        const Vector u = std::fabs(n.y_) > 0.5f ? Vector(n.y_, 0, 0) : cross(Vector(0, 1, 0), n);
        // For n = (0, 0, 1), u is (1, 0, 0) and v becomes (0, 1, 0). The top and bottom faces take
        // u along x, because the cross product of the y axis with their normal would be zero.
        const Vector v = cross(n, u);
        // The products are taken per component, so only the half size along the normal moves the
        // face out. With h = (2, 1, 3) and n = (1, 0, 0) the face centre lies 2 along x, du is (0,
        // 0, -3) and dv is (0, 1, 0).
        const Vector face(centre.x_ + n.x_ * h.x_, centre.y_ + n.y_ * h.y_, centre.z_ + n.z_ * h.z_);
        const Vector du(u.x_ * h.x_, u.y_ * h.y_, u.z_ * h.z_);
        const Vector dv(v.x_ * h.x_, v.y_ * h.y_, v.z_ * h.z_);
        // Taken before the face's four vertices are added. The second face has base 4 and so the
        // indices 4, 5, 6 and 4, 6, 7; the whole box has 24 vertices and 36 indices.
        const auto base = std::uint16_t(mesh->getVertexData().size());
        addVertex(*mesh, face - du - dv, n, Vector2d(0, 1));
        addVertex(*mesh, face + du - dv, n, Vector2d(1, 1));
        addVertex(*mesh, face + du + dv, n, Vector2d(1, 0));
        addVertex(*mesh, face - du + dv, n, Vector2d(0, 0));
        for (std::uint16_t i : {0, 1, 2, 0, 2, 3})
            mesh->getIndexData().push_back(std::uint16_t(base + i));
    }
    return mesh;
}

// Changes the mesh in place and hands the same one back. Normals are not normalised again and the
// indices stay as they are, so scaling would spoil the normals' length and mirroring would reverse
// the winding.
std::unique_ptr<ovm::Mesh> transformed(std::unique_ptr<ovm::Mesh> mesh, const Matrix& transform)
{
    for (Vector& position : mesh->getVertexData())
        position = transform.transformPoint(position);
    for (Vector& normal : mesh->getNormalData())
        normal = transform.transformVector(normal);
    return mesh;
}

// A latitude-longitude sphere centred on the origin.
std::unique_ptr<ovm::Mesh> makeSphere(const std::string& texture, float radius, unsigned slices,
                                      unsigned stacks, const Vector& centre)
{
    auto mesh = makeMesh(texture, 0.6f, 48);
    // Rows run from the top pole to the bottom one. Both loops include their upper bound: the last
    // column repeats the positions of the first, but with texture coordinate 1 instead of 0, so
    // the texture closes at the seam. 8 slices and 4 stacks give 9 x 5 = 45 vertices. Neither
    // count may be 0, as both are divisors.
    for (unsigned j = 0; j <= stacks; ++j)
    {
        const float theta = PI * float(j) / float(stacks);
        for (unsigned i = 0; i <= slices; ++i)
        {
            const float phi = 2.0f * PI * float(i) / float(slices);
            // The minus sign on z makes the columns run to the right when seen from outside, which
            // gives the triangles of addGridTriangles a counter-clockwise winding there.
            const Vector n(std::sin(theta) * std::cos(phi), std::cos(theta),
                           -std::sin(theta) * std::sin(phi));
            addVertex(*mesh, centre + n * radius, n,
                      Vector2d(float(i) / float(slices), float(j) / float(stacks)));
        }
    }
    addGridTriangles(*mesh, slices, stacks);
    return mesh;
}

void addGridTriangles(ovm::Mesh& mesh, unsigned columns, unsigned rows)
{
    const unsigned row = columns + 1;
    for (unsigned j = 0; j < rows; ++j)
        for (unsigned i = 0; i < columns; ++i)
        {
            // `a` is a cell's first corner and `b` the one in the next row. With 2 columns a row
            // has 3 vertices, so the second cell has a = 1 and b = 4 and yields the triangles 1,
            // 4, 5 and 1, 5, 2.
            const auto a = std::uint16_t(j * row + i);
            const auto b = std::uint16_t(a + row);
            for (std::uint16_t index :
                 {a, b, std::uint16_t(b + 1), a, std::uint16_t(b + 1), std::uint16_t(a + 1)})
                mesh.getIndexData().push_back(index);
        }
}

std::unique_ptr<ovm::Node> makeRoot(std::uint16_t flags)
{
    auto root = std::make_unique<ovm::Node>();
    root->setFlags(flags);
    // The distances of "lod_class.default" in config_client.xml.
    root->setLodClass("default");
    return root;
}

void saveModel(const ovm::Node& root, const std::filesystem::path& folder, const std::string& name)
{
    // Replaced whole, so that a reader never sees half a file.
    const std::filesystem::path target = folder / (name + ".ovm");
    replaceFile(target.string(), [&root](const std::string& temporary) { root.saveToFile(temporary); });
    // Reached only when replaceFile has returned; an exception skips the message.
    std::cout << "Wrote " << target.string() << "\n";
}

namespace
{
// BGRA bytes of every pixel, rows from the bottom or from the top.
void writePixels(std::ostream& out, unsigned width, unsigned height, bool from_top,
                 const std::function<Color(unsigned, unsigned)>& pixel)
{
    // Clamped before scaling, since 1.2 would otherwise become 306 and wrap round in the byte. 0.5
    // gives 128, and NaN gives 0 because fmax prefers the number.
    const auto byte = [](float v) {
        return static_cast<char>(std::lround(std::fmin(std::fmax(v, 0.0f), 1.0f) * 255.0f));
    };
    for (unsigned row = 0; row < height; ++row)
        for (unsigned x = 0; x < width; ++x)
        {
            // `pixel` counts y from the bottom in either case. With height 4 and from_top set, the
            // first row written is y = 3.
            const Color c = pixel(x, from_top ? height - 1 - row : row);
            const char bgra[4] = {byte(c.b_), byte(c.g_), byte(c.r_), byte(c.a_)};
            out.write(bgra, 4);
        }
}

// Shifting makes the result independent of the host's byte order: 0x100F is stored as 0F 10 00 00.
void putLittleEndian(std::vector<unsigned char>& bytes, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        bytes.push_back(static_cast<unsigned char>(value >> (8 * i)));
}
} // namespace

void writeTga(const std::filesystem::path& path, unsigned size,
              const std::function<Color(unsigned, unsigned)>& pixel)
{
    writeTga(path, size, size, pixel);
}

void writeTga(const std::filesystem::path& path, unsigned width, unsigned height,
              const std::function<Color(unsigned, unsigned)>& pixel)
{
    replaceFile(path.string(), [&](const std::string& temporary) {
        std::ofstream out(temporary, std::ios::binary);
        // Type 2 is uncompressed true colour. Width and height take two bytes each, low byte
        // first, so 300 is stored as 44, 1 and 65535 is the limit. The last byte declares 8 alpha
        // bits and leaves the origin at the bottom left, which is why the rows below are written
        // from the bottom.
        const unsigned char header[18] = {0,
                                          0,
                                          2,
                                          0,
                                          0,
                                          0,
                                          0,
                                          0,
                                          0,
                                          0,
                                          0,
                                          0,
                                          static_cast<unsigned char>(width & 0xff),
                                          static_cast<unsigned char>(width >> 8),
                                          static_cast<unsigned char>(height & 0xff),
                                          static_cast<unsigned char>(height >> 8),
                                          32,
                                          8};
        out.write(reinterpret_cast<const char*>(header), sizeof(header));
        writePixels(out, width, height, false, pixel);
        // Stream errors persist, so this one check also covers a failed open and the header.
        if (!out)
            throw Exception("Cannot write ") << temporary;
    });
    std::cout << "Wrote " << path.string() << "\n";
}

void writeDds(const std::filesystem::path& path, unsigned width, unsigned height,
              const std::function<Color(unsigned, unsigned)>& pixel)
{
    // Flags: caps, height, width, pitch, pixel format; pixel format: RGB
    // with alpha, 32 bits, masks of BGRA bytes; caps: texture.
    std::vector<unsigned char> header = {'D', 'D', 'S', ' '};
    // The header's size without the four letters before it; the pixels therefore start at byte
    // 128. The order and number of the fields below must add up to that.
    putLittleEndian(header, 124);
    putLittleEndian(header, 0x100F);
    putLittleEndian(header, height);
    putLittleEndian(header, width);
    // Bytes in one row: 1024 for a width of 256.
    putLittleEndian(header, width * 4);
    for (int i = 0; i < 13; ++i) // depth, mipmap count, 11 reserved
        putLittleEndian(header, 0);
    putLittleEndian(header, 32);
    putLittleEndian(header, 0x41);
    putLittleEndian(header, 0);
    putLittleEndian(header, 32);
    // Masks for red, green, blue and alpha over a little-endian 32-bit pixel. Blue has the lowest
    // mask because writePixels puts its byte first; the two must change together.
    putLittleEndian(header, 0x00FF0000);
    putLittleEndian(header, 0x0000FF00);
    putLittleEndian(header, 0x000000FF);
    putLittleEndian(header, 0xFF000000);
    putLittleEndian(header, 0x1000);
    for (int i = 0; i < 4; ++i) // caps 2 to 4, reserved
        putLittleEndian(header, 0);
    replaceFile(path.string(), [&](const std::string& temporary) {
        std::ofstream out(temporary, std::ios::binary);
        out.write(reinterpret_cast<const char*>(header.data()), static_cast<std::streamsize>(header.size()));
        writePixels(out, width, height, true, pixel);
        if (!out)
            throw Exception("Cannot write ") << temporary;
    });
    std::cout << "Wrote " << path.string() << "\n";
}

// The node takes over the mesh, and the parent owns the node, so the returned pointer is valid
// only while the parent keeps it. The parsed groups replace the node's whole property set; add
// other properties afterwards.
ovm::MeshNode* addLodMesh(ovm::Node& parent, const std::string& name, const std::string& lod_groups,
                          std::unique_ptr<ovm::Mesh> mesh)
{
    auto* node = addNode<ovm::MeshNode>(parent, name);
    node->getProperties() = ovm::Node::parseProperties(lod_groups);
    node->getMeshes().push_back(std::move(mesh));
    return node;
}

} // namespace tools
