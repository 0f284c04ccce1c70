#include "protocol/SystemErrorText.h"

#include <cerrno>

namespace veltrano {

std::string systemErrorText(int errnoValue) {
    switch (errnoValue) {
    case ENOENT: return "o arquivo ou a pasta não existe";
    case EACCES:
    case EPERM: return "permissão negada";
    case ENOSPC:
    case EDQUOT: return "não há espaço livre no disco";
    case EROFS: return "o disco só permite leitura";
    case EISDIR: return "o caminho é uma pasta, não um arquivo";
    case ENOTDIR: return "uma parte do caminho não é uma pasta";
    case ENAMETOOLONG: return "o nome do arquivo é longo demais";
    // Files that must not be followed are opened with O_NOFOLLOW: a link there reads as ELOOP.
    case ELOOP: return "o caminho é um link simbólico ou passa por links demais";
    case EEXIST: return "o arquivo já existe";
    case EMFILE:
    case ENFILE: return "arquivos abertos demais";
    case EIO: return "erro de leitura ou gravação no disco";
    case EFBIG: return "o arquivo é grande demais";
    case EBUSY:
    case ETXTBSY: return "o arquivo está em uso";
    case ENXIO:
    case ENODEV: return "o dispositivo não está disponível";
    case EADDRINUSE: return "o endereço já está em uso (outro programa usa a porta)";
    case EADDRNOTAVAIL: return "o endereço não pertence a este computador";
    case ECONNREFUSED: return "a conexão foi recusada";
    case ECONNRESET: return "a conexão foi interrompida pelo outro lado";
    case ENETUNREACH:
    case EHOSTUNREACH: return "o endereço não pode ser alcançado";
    case ETIMEDOUT: return "o tempo de espera se esgotou";
    case ENOMEM:
    case ENOBUFS: return "memória insuficiente";
    case EINVAL: return "valor inválido";
    default: return "erro do sistema número " + std::to_string(errnoValue);
    }
}

std::string systemErrorText(const std::error_code& error) {
    // The generic and system categories both carry errno values on Linux; any other category has
    // numbers of its own, which the table above would misread.
    if (error.category() == std::generic_category() || error.category() == std::system_category()) {
        return systemErrorText(error.value());
    }
    return "erro número " + std::to_string(error.value()) + " (" + error.category().name() + ")";
}

}  // namespace veltrano
