/*
 * Holds a fixed table of everyday words in several languages and has the compiler check its order.
 * The table is built and checked as `words`, then copied into COMMON_NAME_WORDS, the constant that
 * other code reads. common_word in names.cpp looks words up there with std::binary_search, which
 * gives right answers only on sorted input. A word put in the wrong place therefore stops the
 * build instead of quietly making some lookups fail.
 */
#include "app/core/redact/names.hpp"

namespace core::redact {

namespace {
// The size is written out by hand and has to change with the list. One word too many does not
// compile; one too few leaves an empty view at the end, which sorts before every word and so fails
// the check below. Lookups compare whole words byte by byte, so "café" and "cafe" are two entries.
// An entry with a capital letter, a space or a hyphen could never be met, because is_common_name
// lowers the name and splits it at such characters first.
constexpr std::array<std::string_view, 375> words = {
    "abajo", "acces", "acceso", "access", "accesso", "accès", "acesso", "admin", "administrator", "air",
    "alumnos", "alunni", "alunos", "andar", "android", "ap", "apple", "arbeit", "arbeitszimmer", "arriba",
    "attic", "back", "backup", "baixo", "bambini", "basement", "bedroom", "beneden", "benutzer", "besitzer",
    "besucher", "bezoekers", "biblioteca", "bibliothek", "bibliotheque", "bibliothèque", "boutique", "boven",
    "buero", "bureau", "büro", "cafe", "café", "camera", "cantina", "casa", "cave", "cellulare", "celular",
    "chambre", "chez", "cima", "class", "classroom", "cocina", "computador", "computadora", "computer",
    "convidada", "convidadas", "convidado", "convidados", "cozinha", "criancas", "crianças", "cuarto",
    "cucina", "cuisine", "dachboden", "dad", "daheim", "de", "default", "demo", "der", "desktop", "dg",
    "die", "dono", "dormitorio", "downstairs", "dueno", "dueño", "ecole", "eg", "el", "eleve", "eleves",
    "enfants", "escola", "escritorio", "escritório", "escuela", "estudantes", "estudiantes", "etage",
    "etudiants", "ext", "extender", "famiglia", "familia", "familie", "famille", "family", "família", "free",
    "front", "gaeste", "garage", "garden", "garten", "gast", "gasten", "gastnetz", "gastzugang", "geschaeft",
    "geschäft", "giardino", "gli", "gratis", "gratuit", "gratuito", "grátis", "guest", "guests", "gäste",
    "habitacion", "habitación", "haus", "heimnetz", "heimnetzwerk", "het", "home", "hotel", "hotspot",
    "house", "huis", "il", "imac", "impresora", "impressora", "imprimante", "internet", "invitada",
    "invitadas", "invitado", "invitados", "invite", "invites", "invité", "invités", "ipad", "iphone",
    "jardim", "jardin", "jardín", "kantoor", "kelder", "keuken", "kid", "kids", "kinder", "kinderen",
    "kinderzimmer", "kitchen", "kostenlos", "kueche", "küche", "la", "lab", "laptop", "las", "lavoro",
    "library", "libre", "living", "livre", "lobby", "loft", "loja", "los", "lounge", "mac", "macbook",
    "magasin", "main", "maison", "maman", "mamma", "mein", "meine", "mes", "mesh", "meu", "meus", "mi",
    "mijn", "minha", "minhas", "mis", "mitarbeiter", "modem", "mom", "mon", "movil", "mum", "my", "móvil",
    "negozio", "net", "netwerk", "network", "netz", "netzwerk", "neu", "new", "ninos", "niños", "nos",
    "nossa", "nosso", "notre", "nouveau", "novo", "nuestra", "nuestro", "nuevo", "nuovo", "oben",
    "oeffentlich", "office", "oficina", "og", "old", "ons", "onze", "open", "ordenador", "ordinateur",
    "ospite", "ospiti", "our", "owner", "pc", "personale", "personnel", "phone", "piso", "planta", "point",
    "portable", "portatil", "portatile", "portátil", "principal", "principale", "printer", "privat",
    "private", "pro", "profesor", "professor", "proprietaire", "propriétaire", "pubblico", "public",
    "publico", "publique", "público", "quarto", "raum", "rechner", "rede", "repeteur", "repetidor", "reseau",
    "rete", "ripetitore", "room", "router", "répéteur", "réseau", "salle", "salon", "salotto", "salón",
    "schlafzimmer", "school", "schule", "scuola", "secure", "securise", "sejour", "server", "shop", "sicuro",
    "slaapkamer", "soggiorno", "sopra", "sotano", "sotao", "sotto", "spare", "staff", "stampante", "stanza",
    "store", "student", "studenten", "studenti", "students", "studio", "study", "sécurisé", "séjour",
    "sótano", "sótão", "tablet", "tableta", "tablette", "teacher", "telefon", "telefone", "telefono",
    "telephone", "teléfono", "temp", "test", "the", "thuis", "tienda", "trabajo", "trabalho", "travail",
    "tuin", "tv", "téléphone", "ufficio", "ug", "unser", "unsere", "unten", "upstairs", "user", "users",
    "usuario", "usuário", "utente", "utilisateur", "utilizador", "vati", "vecchio", "velho", "viejo",
    "vieux", "visitas", "visiteurs", "visitor", "visitors", "wifi", "wireless", "wlan", "wohnung",
    "wohnzimmer", "woonkamer", "work", "your", "zolder", "zuhause", "école", "élève", "élèves", "étage",
    "étudiants", "öffentlich"
};

// The bytes of UTF-8 decide the order, not a dictionary: "é" starts with byte 0xC3, above "z"
// (0x7A), so "école" comes after "zuhause" and "accès" after "accesso". Strict less-than also
// turns down a word entered twice.
constexpr bool sorted_by_bytes() {
  for (std::size_t i = 1; i < words.size(); ++i) {
    // std::string_view compares like memcmp, that is by unsigned bytes.
    if (!(words[i - 1] < words[i])) return false;
  }
  return true;
}
// Evaluated by the compiler, so it costs nothing at run time. A new word goes to its byte
// position, and both array sizes, here and in COMMON_NAME_WORDS, go up together, or the copy does
// not compile.
static_assert(sorted_by_bytes(), "the common words must stay sorted by their bytes");
}  // namespace

// Words common in the names of networks, devices, printers and accounts; lower case, composed form.
const std::array<std::string_view, 375> COMMON_NAME_WORDS = words;

}  // namespace core::redact
