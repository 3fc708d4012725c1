-- Run in full at every start: every statement leaves existing tables and rows alone.
--
-- Amount and quantity columns carry no declared type on purpose: SQLite then keeps each
-- value exactly as written, so a whole quantity stored as 3.0 reads back as 3.0 and one
-- received from the server as the integer 3 reads back as 3.

CREATE TABLE IF NOT EXISTS app_config (
    key   TEXT PRIMARY KEY,
    value TEXT
);

CREATE TABLE IF NOT EXISTS categories (
    id         TEXT PRIMARY KEY,
    name       TEXT NOT NULL COLLATE NOCASE,
    updated_at TEXT NOT NULL,
    dirty      INTEGER NOT NULL
);

CREATE TABLE IF NOT EXISTS customers (
    id          TEXT PRIMARY KEY,
    name        TEXT NOT NULL COLLATE NOCASE,
    phone       TEXT,
    due_balance NOT NULL,
    updated_at  TEXT NOT NULL,
    dirty       INTEGER NOT NULL
);

-- category_id is not a foreign key: a pulled product may name a category the PC has not
-- received (yet), and that must not stop the pull.
CREATE TABLE IF NOT EXISTS products (
    id                  TEXT PRIMARY KEY,
    category_id         TEXT,
    name                TEXT NOT NULL COLLATE NOCASE,
    barcode             TEXT,
    unit                TEXT NOT NULL,
    cost_price          NOT NULL,
    sell_price          NOT NULL,
    stock_qty           NOT NULL,
    low_stock_threshold NOT NULL,
    is_active           INTEGER NOT NULL,
    updated_at          TEXT NOT NULL,
    dirty               INTEGER NOT NULL
);

CREATE TABLE IF NOT EXISTS sales (
    id             TEXT PRIMARY KEY,
    invoice_no     TEXT NOT NULL,
    customer_id    TEXT REFERENCES customers(id),
    subtotal       NOT NULL,
    discount       NOT NULL,
    tax            NOT NULL,
    total          NOT NULL,
    paid_amount    NOT NULL,
    due_amount     NOT NULL,
    payment_method TEXT NOT NULL,
    status         TEXT NOT NULL,
    sold_at        TEXT NOT NULL,
    synced         INTEGER NOT NULL
);

CREATE TABLE IF NOT EXISTS sale_items (
    sale_id    TEXT NOT NULL REFERENCES sales(id),
    product_id TEXT NOT NULL REFERENCES products(id),
    qty        NOT NULL,
    unit_price NOT NULL,
    total      NOT NULL
);

CREATE TABLE IF NOT EXISTS stock_movements (
    id         TEXT PRIMARY KEY,
    product_id TEXT NOT NULL REFERENCES products(id),
    type       TEXT NOT NULL,
    qty        NOT NULL,
    reason     TEXT,
    reference  TEXT,
    created_at TEXT NOT NULL,
    synced     INTEGER NOT NULL
);

CREATE TABLE IF NOT EXISTS invoice_counter (
    id          INTEGER PRIMARY KEY,
    next_number INTEGER NOT NULL
);

INSERT OR IGNORE INTO invoice_counter (id, next_number) VALUES (1, 1);

-- Look-ups of the repositories and the sync.
CREATE INDEX IF NOT EXISTS idx_products_barcode ON products (barcode, is_active);
CREATE INDEX IF NOT EXISTS idx_products_name ON products (name);
CREATE INDEX IF NOT EXISTS idx_products_dirty ON products (dirty);
CREATE INDEX IF NOT EXISTS idx_categories_dirty ON categories (dirty);
CREATE INDEX IF NOT EXISTS idx_customers_name ON customers (name);
CREATE INDEX IF NOT EXISTS idx_customers_dirty ON customers (dirty);
-- The sales list walks this index newest first and tests the invoice number search on
-- the index entry itself, so a search that few sales match does not read every sale row.
-- It replaces the index of sold_at alone that earlier files have.
DROP INDEX IF EXISTS idx_sales_sold_at;
CREATE INDEX IF NOT EXISTS idx_sales_sold_at_invoice ON sales (sold_at, invoice_no);
CREATE INDEX IF NOT EXISTS idx_sales_synced ON sales (synced, sold_at);
CREATE INDEX IF NOT EXISTS idx_sale_items_sale_id ON sale_items (sale_id);
CREATE INDEX IF NOT EXISTS idx_stock_movements_product_id ON stock_movements (product_id, created_at);
CREATE INDEX IF NOT EXISTS idx_stock_movements_created_at ON stock_movements (created_at);
CREATE INDEX IF NOT EXISTS idx_stock_movements_synced ON stock_movements (synced, created_at);
