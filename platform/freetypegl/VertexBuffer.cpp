/*
 * Parses a colon-separated attribute format into offsets and a stride, gathers items into one
 * vertex list and one index list, and draws them with a single indexed call. The constructor
 * decides what follows: after a rejected format the stride is 0, pushBack refuses and render
 * returns early.
 */
#include "VertexBuffer.h"

#include <GL/gl.h>

#include <cstring>

VertexBuffer::VertexBuffer(const char* format) : format_(format != nullptr ? format : "") {
    const std::string& text = format_;
    size_t at = 0;
    while (error_.empty()) {
        const size_t end = text.find(':', at);
        // Without a further colon this takes the rest of the text. A trailing colon, as in "v3f:",
        // leaves an empty last item, which the length test rejects.
        const std::string item = text.substr(at, end == std::string::npos ? end : end - at);
        if (item.size() != 3 || strchr("vtcn", item[0]) == nullptr || item[1] < '1' ||
            item[1] > '4' || item[2] != 'f') {
            error_ = "cannot read vertex attribute \"" + item + "\" of \"" + text + "\"";
            break;
        }
        for (const Attribute& attribute : attributes_) {
            if (attribute.name == item[0])
                error_ = "attribute " + item.substr(0, 1) + " given twice";
        }
        // The offset is the stride so far: "v3f:t2f:c4f" gives offsets 0, 3 and 5 and ends with
        // stride 9.
        attributes_.push_back({item[0], item[1] - '0', stride_});
        stride_ += item[1] - '0';
        if (end == std::string::npos) break;
        at = end + 1;
    }
    if (!error_.empty()) {
        attributes_.clear();
        stride_ = 0;
    }
}

bool VertexBuffer::pushBack(const float* vertices, size_t vertexCount, const uint32_t* indices,
                            size_t indexCount) {
    if (!valid() || (vertexCount > 0 && vertices == nullptr) ||
        (indexCount > 0 && indices == nullptr)) {
        return false;
    }
    // Every index is checked before either list grows, so a refused item leaves the buffer as it
    // was.
    for (size_t i = 0; i < indexCount; ++i) {
        if (indices[i] >= vertexCount) return false;
    }
    // Taken before the insert: with 4 vertices stored, an item's index 2 becomes 6.
    const uint32_t base = static_cast<uint32_t>(getVertexCount());
    vertices_.insert(vertices_.end(), vertices, vertices + vertexCount * stride_);
    for (size_t i = 0; i < indexCount; ++i) indices_.push_back(base + indices[i]);
    return true;
}

void VertexBuffer::clear() {
    vertices_.clear();
    indices_.clear();
}

void VertexBuffer::render(unsigned mode, const char* use) const {
    if (!valid() || indices_.empty() || use == nullptr) return;
    // OpenGL wants the stride in bytes, so 9 floats become 36.
    const GLsizei bytes = static_cast<GLsizei>(stride_ * sizeof(float));
    std::vector<GLenum> enabled;
    for (const Attribute& attribute : attributes_) {
        if (strchr(use, attribute.name) == nullptr) continue;
        const float* first = vertices_.data() + attribute.offset;
        switch (attribute.name) {
            case 'v':
                glVertexPointer(attribute.count, GL_FLOAT, bytes, first);
                enabled.push_back(GL_VERTEX_ARRAY);
                break;
            case 't':
                glTexCoordPointer(attribute.count, GL_FLOAT, bytes, first);
                enabled.push_back(GL_TEXTURE_COORD_ARRAY);
                break;
            case 'c':
                glColorPointer(attribute.count, GL_FLOAT, bytes, first);
                enabled.push_back(GL_COLOR_ARRAY);
                break;
            default:
                // glNormalPointer takes no component count and reads three, so normals of another
                // count are left out of the drawing.
                if (attribute.count == 3) {
                    glNormalPointer(GL_FLOAT, bytes, first);
                    enabled.push_back(GL_NORMAL_ARRAY);
                }
                break;
        }
    }
    for (const GLenum state : enabled) glEnableClientState(state);
    glDrawElements(mode, static_cast<GLsizei>(indices_.size()), GL_UNSIGNED_INT, indices_.data());
    for (const GLenum state : enabled) glDisableClientState(state);
}
