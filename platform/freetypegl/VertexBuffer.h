#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Interleaved float vertices with 32-bit indices, laid out by a format text
// of colon-separated attributes, each a letter, a component count (1 to 4)
// and the type letter 'f': "v3f:t2f:c4f" is position x, y, z, texture s, t
// and colour r, g, b, a. The letters mean v position, t texture
// coordinates, c colour, n normal; each may appear once.
class VertexBuffer {
public:
    struct Attribute {
        char name;
        int count;
        int offset;  // in floats from the vertex's start
    };

    // An empty buffer; valid() is false (and error() says why) for a format
    // it cannot read.
    explicit VertexBuffer(const char* format);

    bool valid() const { return error_.empty(); }
    const std::string& error() const { return error_; }
    const std::string& getFormat() const { return format_; }
    const std::vector<Attribute>& getAttributes() const { return attributes_; }
    // Floats per vertex.
    int getStride() const { return stride_; }

    size_t getVertexCount() const { return stride_ > 0 ? vertices_.size() / stride_ : 0; }
    const std::vector<float>& getVertices() const { return vertices_; }
    const std::vector<uint32_t>& getIndices() const { return indices_; }

    // Appends vertexCount vertices (stride floats each) and the indices of
    // the item, which count from its first vertex; false (nothing appended)
    // for an invalid buffer or an index beyond the item's vertices.
    bool pushBack(const float* vertices, size_t vertexCount, const uint32_t* indices,
                  size_t indexCount);
    void clear();

    // Draws the indexed primitives from client arrays in the calling thread's
    // current context, with the attributes whose letters the text names
    // ("vtc" for position, texture and colour); the fixed-function client
    // state it enables is disabled again.
    void render(unsigned mode, const char* use) const;

private:
    std::string format_;
    std::string error_;
    std::vector<Attribute> attributes_;
    int stride_ = 0;
    std::vector<float> vertices_;
    std::vector<uint32_t> indices_;
};
