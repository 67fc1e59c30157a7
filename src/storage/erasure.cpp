#include "storage/erasure.h"

#include <isa-l/erasure_code.h>

#include <algorithm>
#include <stdexcept>

namespace tessra {
namespace {

// ec_encode_data takes non-const pointers though it only reads its sources.
std::vector<uint8_t*> Mutable(const std::vector<const uint8_t*>& pointers) {
    std::vector<uint8_t*> result;
    result.reserve(pointers.size());
    for (const uint8_t* p : pointers) result.push_back(const_cast<uint8_t*>(p));
    return result;
}

// tables: those of the rows from the first output on.
void Apply(int k, int rows, const uint8_t* tables, const std::vector<const uint8_t*>& sources,
           const std::vector<uint8_t*>& outputs, size_t length) {
    if (rows == 0 || length == 0) return;
    auto in = Mutable(sources);
    auto out = outputs;
    ec_encode_data(static_cast<int>(length), k, rows, const_cast<uint8_t*>(tables), in.data(),
                   out.data());
}

}  // namespace

ErasureCode::ErasureCode(int dataShards, int parityShards)
    : dataShards_(dataShards), parityShards_(parityShards) {
    if (dataShards < 1 || parityShards < 0 || dataShards + parityShards > 255)
        throw std::invalid_argument("erasure code: bad shard counts");
    const int k = dataShards;
    const int m = dataShards + parityShards;
    matrix_.resize(static_cast<size_t>(m) * k);
    gf_gen_cauchy1_matrix(matrix_.data(), m, k);
    // Over one data shard any non-zero row will do: ones make the parity plain copies.
    if (k == 1) std::fill(matrix_.begin(), matrix_.end(), uint8_t{1});
    tables_.resize(static_cast<size_t>(32) * k * parityShards);
    if (parityShards > 0)
        ec_init_tables(k, parityShards, matrix_.data() + static_cast<size_t>(k) * k,
                       tables_.data());
}

void ErasureCode::Encode(const std::vector<const uint8_t*>& data,
                         const std::vector<uint8_t*>& parity, size_t length) const {
    Apply(dataShards_, parityShards_, tables_.data(), data, parity, length);
}

void ErasureCode::EncodeOne(int parity, const std::vector<const uint8_t*>& data, uint8_t* out,
                            size_t length) const {
    // ec_init_tables lays the tables out a row after the other, 32 bytes a source.
    Apply(dataShards_, 1, tables_.data() + static_cast<size_t>(32) * dataShards_ * parity, data,
          {out}, length);
}

ErasureRebuild::ErasureRebuild(const ErasureCode& code, const std::vector<bool>& present)
    : dataShards_(code.DataShards()) {
    const int k = code.DataShards();
    const int m = k + code.ParityShards();
    for (int i = 0; i < m; ++i) {
        const bool here = i < static_cast<int>(present.size()) && present[i];
        if (!here)
            lost_.push_back(i);
        else if (static_cast<int>(sources_.size()) < k)
            sources_.push_back(i);
    }
    if (static_cast<int>(sources_.size()) < k) return;

    // The sources are the data times the k x k matrix of their rows; its inverse gives the data
    // back, and a lost parity row times that inverse gives the parity from the sources.
    std::vector<uint8_t> chosen(static_cast<size_t>(k) * k);
    for (int r = 0; r < k; ++r)
        for (int c = 0; c < k; ++c) chosen[r * k + c] = code.Row(sources_[r])[c];
    std::vector<uint8_t> inverse(chosen.size());
    if (gf_invert_matrix(chosen.data(), inverse.data(), k) != 0) return;

    std::vector<uint8_t> rows(lost_.size() * k);
    for (size_t l = 0; l < lost_.size(); ++l) {
        const uint8_t* row = code.Row(lost_[l]);
        for (int c = 0; c < k; ++c) {
            uint8_t sum = 0;
            for (int j = 0; j < k; ++j) sum ^= gf_mul(row[j], inverse[j * k + c]);
            rows[l * k + c] = sum;
        }
    }
    tables_.resize(static_cast<size_t>(32) * k * lost_.size());
    if (!lost_.empty())
        ec_init_tables(k, static_cast<int>(lost_.size()), rows.data(), tables_.data());
    possible_ = true;
}

void ErasureRebuild::Run(const std::vector<const uint8_t*>& sources,
                         const std::vector<uint8_t*>& lost, size_t length) const {
    Apply(dataShards_, static_cast<int>(lost_.size()), tables_.data(), sources, lost, length);
}

}  // namespace tessra
